// The little of Node that a page test uses; the pages themselves never run under Node, so its
// types are not installed.
declare module 'node:child_process' {
  export function execFileSync(file: string, options: { encoding: 'utf8' }): string;
}

// A test that needs a time zone with a daylight-saving change sets it before making any date.
declare const process: { env: Record<string, string | undefined> };
