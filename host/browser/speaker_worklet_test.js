// The page's audio worklet (speaker_worklet.js) under Node.js: its processor
// driven quantum by quantum with the messages the page sends. Usage:
// node speaker_worklet_test.js SPEAKER_WORKLET_JS
'use strict';
const assert = require('assert');
const fs = require('fs');
const vm = require('vm');

const QUANTUM = 128;

// A fresh processor with the worklet's globals stood in for.
function speaker() {
  const reports = [];
  const scope = {
    currentTime: 0,
    AudioWorkletProcessor: class {
      constructor() { this.port = { postMessage: (message) => reports.push(message) }; }
    },
    registerProcessor: (name, processor) => { scope.processor = processor; },
  };
  vm.runInNewContext(fs.readFileSync(process.argv[2], 'utf8'), scope);
  const node = new scope.processor();
  return {
    node,
    reports,
    send: (message) => node.port.onmessage({ data: message }),
    // The next `quanta` render quanta, one array.
    play: (quanta) => {
      const out = [];
      for (let i = 0; i < quanta; ++i) {
        const channel = new Float32Array(QUANTUM).fill(NaN);
        assert.strictEqual(node.process([], [[channel]]), true);
        scope.currentTime += QUANTUM / 48000;
        out.push(...channel);
      }
      return out;
    },
  };
}

const tone = (length) => new Float32Array(length).fill(0.5);
const firstSound = (samples) => samples.findIndex((s) => s !== 0);

const cases = {
  // The worklet runs dry after silence and plays on; the silence that comes
  // with the next sound pays for it, and the sound starts as far behind the
  // silence's start as the page put it.
  'sound after silence starts where the page put it'() {
    const s = speaker();
    s.send({ silence: 2880 });          // the queue's 60 ms
    s.play(40);                         // 5120 samples: 2240 played beyond the queue
    s.send({ silence: 5120, samples: tone(768) });
    const out = s.play(40);
    assert.strictEqual(firstSound(out), 2880);
    assert.strictEqual(out.slice(2880, 2880 + 768).every((v) => v === 0.5), true);
    assert.strictEqual(s.node.gaps, 0);
    assert.strictEqual(out.some(Number.isNaN), false);
  },
  // Sound whose silence ran out before it came is late: it plays at once and
  // the quanta it is late by are gaps, reported at once.
  'late sound is a gap'() {
    const s = speaker();
    s.send({ silence: 256 });
    s.play(10);                         // 1024 owed beyond the 256
    s.send({ silence: 512, samples: tone(256) });
    assert.strictEqual(s.node.gaps, 4);  // 512 samples late: four quanta
    assert.strictEqual(s.reports.at(-1).gaps, 4);
    assert.strictEqual(firstSound(s.play(2)), 0);
  },
  // Sound that runs out before the next sound comes: the next is late too.
  'a queue that runs out in sound is a gap'() {
    const s = speaker();
    s.send({ silence: 0, samples: tone(QUANTUM * 2) });
    s.play(3);
    assert.strictEqual(s.node.gaps, 0);
    s.send({ silence: 0, samples: tone(QUANTUM) });
    assert.strictEqual(s.node.gaps, 1);
  },
  // The page's reports give the queue less what was played beyond it.
  'reports give the queue net of the silence owed'() {
    const s = speaker();
    s.send({ silence: 1000, samples: tone(24) });
    s.play(128);
    assert.deepStrictEqual([s.reports.at(-1).queued, s.reports.at(-1).played], [1024 - 128 * 128, 128]);
  },
  // Muted, the sound is consumed as silence; a clear drops the queue and what was owed.
  'muting and clearing'() {
    const s = speaker();
    s.send({ muted: true });
    s.send({ silence: 0, samples: tone(QUANTUM) });
    assert.strictEqual(firstSound(s.play(1)), -1);
    s.send({ muted: false });
    s.play(4);
    s.send({ silence: 0, samples: tone(QUANTUM), clear: true });
    assert.strictEqual(s.node.gaps, 0);
    assert.strictEqual(firstSound(s.play(1)), 0);
    s.send({ end: true });
    s.play(4);
    s.send({ silence: 0, samples: tone(QUANTUM) });
    assert.strictEqual(s.node.gaps, 0);
  },
};

let failed = 0;
for (const [name, check] of Object.entries(cases)) {
  try {
    check();
    console.log(`ok: ${name}`);
  } catch (error) {
    failed += 1;
    console.log(`FAILED: ${name}\n${error.stack}`);
  }
}
process.exit(failed ? 1 : 0);
