// Sentences of the pages that name the platform the program runs on, kept together: a build for
// another platform has its own table.
export const platformTexts = {
  dataFolderOwner:
    'Audio, transcripts, job history and model weights are kept in a folder owned by your user account, outside the installation directory. Audio and text are not encrypted by Velloran Dictate. Uninstalling or repairing Velloran Dictate does not remove this folder.',
  keyProtection:
    'Sealed for your user account with a key kept in your desktop keyring. They are never sent to this window and there is no HTTP route that could write one.',
  earlierVersions:
    'Previous recordings remain in the old web view profile and origin. Quit Velloran Dictate, then start your previous server to replay/download its audio and text. You can also use --url with your previous HTTPS origin. Nothing is moved or cleared. See README.txt for backup and recovery.',
} as const;
