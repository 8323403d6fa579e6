'use strict';
// Starts the local object store for the tests: on 127.0.0.1 and a port the system picks, with the given data folder
// and buckets. Prints "PORT <n>" once it accepts connections, then stays silent (nobody drains its output).
// Usage: node run.js --directory <folder> [--bucket <name>]...
const S3rver = require('s3rver');

const args = process.argv.slice(2);
let directory = '';
const buckets = [];
for (let i = 0; i < args.length; i += 2) {
  if (args[i] === '--directory') directory = args[i + 1];
  else if (args[i] === '--bucket') buckets.push({ name: args[i + 1] });
  else {
    console.error('run.js: unknown argument ' + args[i]);
    process.exit(2);
  }
}
if (!directory) {
  console.error('run.js: --directory is required');
  process.exit(2);
}

const server = new S3rver({
  address: '127.0.0.1',
  port: 0,
  silent: true,
  directory,
  configureBuckets: buckets,
});
server.run().then(
  address => console.log('PORT ' + address.port),
  err => {
    console.error('s3rver did not start: ' + err.message);
    process.exit(1);
  },
);

// A test binary that dies without stopping its peer must not leave the store, or its data on tmpfs, behind.
const fs = require('fs');
const parent = process.ppid;
setInterval(() => {
  if (process.ppid !== parent) {
    fs.rmSync(directory, { recursive: true, force: true });
    process.exit(0);
  }
}, 500);
