// The page's speaker: plays the blocks the game sends, in order. A render
// quantum that finds too few samples between the first block and the game's
// end is a gap: it is counted and reported with the queue's length.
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
      this.blocks.push(event.data.samples);
      this.queued += event.data.samples.length;
      this.started = true;
    };
  }

  process(inputs, outputs) {
    const out = outputs[0][0];
    let filled = 0;
    while (filled < out.length && this.blocks.length > 0) {
      const block = this.blocks[0];
      const n = Math.min(out.length - filled, block.length - this.offset);
      out.set(block.subarray(this.offset, this.offset + n), filled);
      filled += n;
      this.offset += n;
      this.queued -= n;
      if (this.offset === block.length) {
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
