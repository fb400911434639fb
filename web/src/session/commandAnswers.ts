// The session's commands checked and answered once: a command is a valid message of this owner's
// epoch; the same command again is answered "duplicate" (or refused again) and not run twice; a
// different command under a used id is refused. The 256 newest answers are kept.
import { validateSessionMessage, type SessionAck, type SessionCommand } from './messages';

export const ackCacheLimit = 256;

export type Ack = (outcome: SessionAck['outcome'], code?: string | null) => SessionAck;

export class CommandAnswers {
  private readonly answered = new Map<string, { text: string; ack: SessionAck }>();

  async answer(epoch: string, command: SessionCommand | string, decide: (command: SessionCommand, ack: Ack) => Promise<SessionAck>): Promise<SessionAck> {
    const text = typeof command === 'string' ? command : JSON.stringify(command);
    const message = validateSessionMessage(text);
    if (message.kind !== 'command') throw new Error('invalid_message');
    const ack: Ack = (outcome, code = null) => ({ version: 1, kind: 'ack', epoch, command_id: message.command_id, outcome, error_code: code });
    if (message.epoch !== epoch) return ack('rejected', 'stale_epoch');
    const cached = this.answered.get(message.command_id);
    if (cached) {
      if (cached.text !== text) return ack('rejected', 'invalid_message');
      return cached.ack.outcome === 'rejected' ? cached.ack : ack('duplicate');
    }
    const answer = await decide(message, ack);
    this.answered.set(message.command_id, { text, ack: answer });
    if (this.answered.size > ackCacheLimit) this.answered.delete(this.answered.keys().next().value!);
    return answer;
  }
}
