// What an X11 desktop and a Wayland one without a shortcut service offer dictation, as the shell
// describes them: the same desktops the built pages' tests give the page.
import { swayDesktop, x11Desktop } from '../../e2e/desktops.mjs';
import type { ShortcutDesktop } from '../replies';

const program = "'/opt/my apps/quorin'";
export const x11 = x11Desktop(program) as ShortcutDesktop;
export const wayland = swayDesktop(program) as ShortcutDesktop;
export const commands = x11.commands;
