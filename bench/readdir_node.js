// Node listing a folder in process: readdirSync + statSync per entry, the
// fields a "readdir" answer carries. Prints the milliseconds per listing.
//   node readdir_node.js DIR RUNS
const fs = require("fs"), path = require("path");
const dir = process.argv[2], runs = +process.argv[3];
const once = () => fs.readdirSync(dir).map((f) => {
  const s = fs.statSync(path.join(dir, f));
  return { name: f, type: s.isDirectory() ? "directory" : "file", size: s.size, ctime: s.birthtimeMs,
           mtime: s.mtimeMs, uri: "file://" + path.join(dir, f) };
});
once();
const t = process.hrtime.bigint();
let c = 0;
for (let i = 0; i < runs; i++) c += once().length;
console.log("ms=" + (Number(process.hrtime.bigint() - t) / 1e6 / runs).toFixed(3));
