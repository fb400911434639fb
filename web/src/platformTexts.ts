// Sentences of the pages that name the platform the program runs on, kept together: a build for
// another platform has its own table.
export const platformTexts = {
  dataFolderOwner:
    'Audio, transcripts, job history and model weights are kept in a folder owned by your user account, outside the installation directory. Audio and text are not encrypted by Velloran Dictate. Uninstalling or repairing Velloran Dictate does not remove this folder.',
  keyProtection:
    'Sealed for your user account with a key kept in your desktop keyring. They are never sent to this window and there is no HTTP route that could write one.',
  earlierVersions:
    'Recordings made with an earlier version stay where that version kept them; nothing is moved or cleared. To play or download them, open that earlier version. See README.txt for backup and recovery.',
} as const;
