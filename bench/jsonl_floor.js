// Node answering the same JSON lines, pipelined: one answer line per call line.
const rl = require("readline").createInterface({ input: process.stdin });
rl.on("line", (line) => {
  const m = JSON.parse(line);
  process.stdout.write(JSON.stringify({ id: m.id, resolve: { publicStorage: "granted" } }) + "\n");
});
