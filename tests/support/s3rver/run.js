'use strict';
// Starts the local object store for the tests: on 127.0.0.1 and a port the system picks, with the given data folder
// and buckets. Prints "PORT <n>" once it accepts connections, then stays silent (nobody drains its output).
// Usage: node run.js --directory <folder> [--bucket <name>]...
const fs = require('fs');
const path = require('path');
const S3rver = require('s3rver');
const FilesystemStore = require('s3rver/lib/stores/filesystem');

// s3rver 3.7.1 deletes the keys of one DeleteObjects request concurrently, and each deletion then removes the
// folders it left empty. When the keys empty a folder together, all but one of them find it gone (ENOENT) and the
// store answers the whole request with 500. Here a folder that is already gone, or no longer empty, is fine.
const deleteObject = FilesystemStore.prototype.deleteObject;
FilesystemStore.prototype.deleteObject = async function tolerantDeleteObject(bucket, key) {
  try {
    await deleteObject.call(this, bucket, key);
  } catch (err) {
    if (err.code !== 'ENOENT' && err.code !== 'ENOTEMPTY') throw err;
    const parts = key.split('/');
    parts.pop();
    for (; parts.length; parts.pop()) {
      const dir = path.join(this.getBucketPath(bucket), ...parts);
      try {
        if (fs.readdirSync(dir).length) break;
        fs.rmdirSync(dir);
      } catch (e) {
        if (e.code !== 'ENOENT' && e.code !== 'ENOTEMPTY') throw e;
      }
    }
  }
};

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
const parent = process.ppid;
setInterval(() => {
  if (process.ppid !== parent) {
    fs.rmSync(directory, { recursive: true, force: true });
    process.exit(0);
  }
}, 500);
