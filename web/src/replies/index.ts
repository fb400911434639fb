// The values the shell and the service answer the pages with, and their readers, by subject.
export * from './jobs';
export * from './capture';
export * from './shell';
export * from './account';
export * from './portable';
export * from './modes';
