// Times SPARQL queries on Oxigraph's in-process store (the npm package
// "oxigraph"), for bench/run. Usage:
//     node oxigraph-queries.js DATA.nt ROUNDS QUERY.sparql...
// with NODE_PATH naming the node_modules folder that holds the package.
// Loads the N-Triples file in chunks of whole lines, runs every query once
// as a warm-up, then ROUNDS times in turns, and prints
//     load SECONDS TRIPLES
//     query NAME ROWS MEDIAN_SECONDS
// where ROWS counts every solution (duplicates included). Failures go to
// standard error with exit status 1.
"use strict";

const fs = require("fs");
const path = require("path");
const oxigraph = require("oxigraph");

// Whole lines of the file, about 16 MB at a time: a single string of a
// large file would exceed what the engine allows.
function* chunks(file) {
    const fd = fs.openSync(file, "r");
    const buffer = Buffer.alloc(1 << 24);
    let rest = Buffer.alloc(0);
    try {
        for (;;) {
            const read = fs.readSync(fd, buffer, 0, buffer.length, null);
            if (read === 0)
                break;
            const block = Buffer.concat([rest, buffer.subarray(0, read)]);
            const end = block.lastIndexOf(10) + 1;
            rest = Buffer.from(block.subarray(end));
            if (end > 0)
                yield block.toString("utf8", 0, end);
        }
        if (rest.length > 0)
            yield rest.toString("utf8");
    } finally {
        fs.closeSync(fd);
    }
}

function main() {
    const args = process.argv.slice(2);
    if (args.length < 3) {
        process.stderr.write("usage: node oxigraph-queries.js DATA.nt ROUNDS QUERY.sparql...\n");
        process.exit(2);
    }
    const rounds = parseInt(args[1], 10);
    const loadStart = process.hrtime.bigint();
    const store = new oxigraph.Store();
    for (const chunk of chunks(args[0]))
        store.load(chunk, { format: "application/n-triples", no_transaction: true });
    const loadSeconds = Number(process.hrtime.bigint() - loadStart) / 1e9;
    process.stdout.write("load " + loadSeconds.toFixed(6) + " " + store.size + "\n");
    const queries = args.slice(2).map((file) => ({
        name: path.basename(file).replace(/\.sparql$/, ""),
        text: fs.readFileSync(file, "utf8"),
    }));
    const rows = queries.map((query) => store.query(query.text).length);
    const seconds = queries.map(() => []);
    for (let round = 0; round < rounds; ++round)
        queries.forEach((query, index) => {
            const start = process.hrtime.bigint();
            const count = store.query(query.text).length;
            seconds[index].push(Number(process.hrtime.bigint() - start) / 1e9);
            if (count !== rows[index])
                throw new Error(query.name + " gave " + rows[index] + " rows, then " + count);
        });
    queries.forEach((query, index) => {
        const sorted = seconds[index].slice().sort((a, b) => a - b);
        process.stdout.write("query " + query.name + " " + rows[index] + " " + sorted[Math.floor(rounds / 2)].toFixed(6) + "\n");
    });
}

try {
    main();
} catch (error) {
    process.stderr.write(String(error && error.stack || error) + "\n");
    process.exit(1);
}
