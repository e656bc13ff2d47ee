// The page's speaker: plays the blocks the game sends, in order; a block of
// silence comes as its length alone. A render quantum that finds too few
// samples between the first block and the game's end is a gap: it is counted
// and reported with the queue's length.
class KaromixSpeaker extends AudioWorkletProcessor {
  constructor() {
    super();
    this.blocks = [];
    this.offset = 0;     // into the first block
    this.queued = 0;
    this.started = false;
    this.gaps = 0;
    this.played = 0;     // render quanta since sound started
    this.lastGaps = [];  // the audio clock's time of the last few gaps
    this.port.onmessage = (event) => {
      if (event.data.end) {
        this.started = false;
        return;
      }
      if (event.data.clear) {
        this.blocks = [];
        this.offset = 0;
        this.queued = 0;
      }
      const block = event.data.samples || event.data.silence;
      this.blocks.push(block);
      this.queued += typeof block === 'number' ? block : block.length;
      this.started = true;
    };
  }

  process(inputs, outputs) {
    const out = outputs[0][0];
    let filled = 0;
    while (filled < out.length && this.blocks.length > 0) {
      const block = this.blocks[0];
      const silent = typeof block === 'number';
      const length = silent ? block : block.length;
      const n = Math.min(out.length - filled, length - this.offset);
      if (silent) {
        out.fill(0, filled, filled + n);
      } else {
        for (let i = 0; i < n; ++i) out[filled + i] = block[this.offset + i];
      }
      filled += n;
      this.offset += n;
      this.queued -= n;
      if (this.offset === length) {
        this.blocks.shift();
        this.offset = 0;
      }
    }
    if (this.started) {
      if (filled < out.length) {
        this.gaps += 1;
        this.lastGaps = this.lastGaps.slice(-15).concat([currentTime]);
      }
      this.played += 1;
      // About 12 reports a second: the page counts what it sent since and what
      // the audio clock has played since, and each message costs both threads.
      if (this.played % 32 === 0) this.port.postMessage({ queued: this.queued, gaps: this.gaps, played: this.played, lastGaps: this.lastGaps });
    }
    out.fill(0, filled);
    return true;
  }
}

registerProcessor('karomix-speaker', KaromixSpeaker);
