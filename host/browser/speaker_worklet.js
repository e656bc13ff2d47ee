// The page's speaker: plays the blocks the game sends, in order. Silence comes
// as its length alone and only with the next sound (or the game's end): where
// the queue runs out the worklet plays silence on its own, and the silence that
// then arrives pays for what it played, so that the sound after it starts where
// the game put it. Sound that comes after more silence was played than sent
// (the queue ran out in sound, or the silence before it was short) is late: the
// render quanta it is late by are counted as gaps and reported at once.
class KaromixSpeaker extends AudioWorkletProcessor {
  constructor() {
    super();
    this.blocks = [];
    this.offset = 0;     // into the first block
    this.queued = 0;
    this.owed = 0;       // silence played beyond the queue, before its message came
    this.muted = false;
    this.started = false;
    this.gaps = 0;
    this.played = 0;     // render quanta since sound started
    this.lastGaps = [];  // the audio clock's time of the last few gaps
    this.port.onmessage = (event) => {
      const message = event.data;
      if (message.end) {
        this.started = false;
        return;
      }
      if ('muted' in message) {
        this.muted = message.muted;
        return;
      }
      if (message.clear) {
        this.blocks = [];
        this.offset = 0;
        this.queued = 0;
        this.owed = 0;
      }
      let silence = message.silence || 0;
      const paid = Math.min(silence, this.owed);
      this.owed -= paid;
      silence -= paid;
      if (silence > 0) this.push(silence);
      if (message.samples) {
        if (this.owed > 0) {  // the queue ran out before it came: the sound is late by what was owed
          this.gap(Math.ceil(this.owed / 128));
          this.owed = 0;
        }
        this.push(message.samples);
      }
      this.started = true;
    };
  }

  push(block) {
    this.blocks.push(block);
    this.queued += typeof block === 'number' ? block : block.length;
  }

  gap(quanta) {
    this.gaps += quanta;
    this.lastGaps = this.lastGaps.slice(-15).concat([currentTime]);
    this.report();
  }

  report() {
    this.port.postMessage({ queued: this.queued - this.owed, gaps: this.gaps, played: this.played, lastGaps: this.lastGaps });
  }

  process(inputs, outputs) {
    const out = outputs[0][0];
    let filled = 0;
    while (filled < out.length && this.blocks.length > 0) {
      const block = this.blocks[0];
      const silent = typeof block === 'number';
      const length = silent ? block : block.length;
      const n = Math.min(out.length - filled, length - this.offset);
      if (silent || this.muted) {
        out.fill(0, filled, filled + n);
      } else {
        out.set(block.subarray(this.offset, this.offset + n), filled);
      }
      filled += n;
      this.offset += n;
      this.queued -= n;
      if (this.offset === length) {
        this.blocks.shift();
        this.offset = 0;
      }
    }
    out.fill(0, filled);
    if (this.started) {
      this.played += 1;
      this.owed += out.length - filled;
      // About 3 reports a second, and one at each gap: between them the page
      // counts what it sent since and what the audio clock has played since.
      // Each message costs both threads a task.
      if (this.played % 128 === 0) this.report();
    }
    return true;
  }
}

registerProcessor('karomix-speaker', KaromixSpeaker);
