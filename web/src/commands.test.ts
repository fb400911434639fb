// The pages' map of commands against the shell's command table, as the shell's own tool prints it:
// every command a page calls exists, for that page's window, with the same arguments in the same
// order. Run by ctest, which builds the tool.
import { execFileSync } from 'node:child_process';
import { describe, expect, it } from 'vitest';
import { commands } from './commands';

interface TableArg {
  key: string;
  type: string;
  optional: boolean;
  choices?: string[];
}
interface TableCommand {
  name: string;
  window: string;
  args: TableArg[];
}

describe("the pages' commands", () => {
  it('match the shell command table', () => {
    const tool: string | undefined = import.meta.env.QUORIN_COMMAND_TABLE_TOOL;
    expect(tool, 'run through ctest (page_commands_match_shell), which names the table tool').toBeTruthy();
    const table: TableCommand[] = JSON.parse(execFileSync(tool!, { encoding: 'utf8' }));
    const shell = new Map(table.map((c) => [c.name, { window: c.window, args: c.args }]));
    const pages = Object.entries(commands).map(([name, c]) => [
      name,
      {
        window: c.window,
        args: Object.entries(c.args).map(([key, a]) => ({ key, type: a.type, optional: a.optional, ...(a.choices ? { choices: [...a.choices] } : {}) })),
      },
    ]);
    expect(Object.fromEntries(pages)).toEqual(Object.fromEntries(pages.map(([name]) => [name, shell.get(String(name))])));
  });
});
