#!/usr/bin/env node
// Logs in to a SQL Server with tedious (Microsoft's TDS client for Node.js), runs one statement and prints one line
// of JSON: {"ok": true, "encrypted": <TLS in use>, "rows": [[value, ...], ...]} or {"ok": false, "error": "..."}.
// Exits 0 when the statement ran, 1 otherwise.
//
//   node tedious_query.js --port N --user U [--server 127.0.0.1] [--server-name NAME] [--ca FILE]
//                         [--encrypt true|false] [--database D] --query SQL
//
// The password comes from the environment variable TEDIOUS_PASSWORD. --server-name is the host name the server's
// certificate must be for (default: the --server address); --ca the PEM file of the authorities trusted to have
// issued it (default: Node's own list). The certificate is always verified (trustServerCertificate false).
'use strict';

const { Connection, Request } = require('tedious');
const fs = require('fs');

function options(argv) {
    const result = { server: '127.0.0.1', encrypt: 'true', database: 'master' };
    for (let i = 0; i < argv.length; i += 2) {
        const name = argv[i].replace(/^--/, '').replace(/-([a-z])/g, (_, c) => c.toUpperCase());
        if (argv[i + 1] === undefined) throw new Error('no value for ' + argv[i]);
        result[name] = argv[i + 1];
    }
    for (const needed of ['port', 'user', 'query'])
        if (!result[needed]) throw new Error('--' + needed + ' is required');
    return result;
}

function finish(outcome) {
    process.stdout.write(JSON.stringify(outcome) + '\n');
    process.exitCode = outcome.ok ? 0 : 1;
}

let args;
try {
    args = options(process.argv.slice(2));
} catch (e) {
    finish({ ok: false, error: e.message });
    process.exit();
}

const config = {
    server: args.server,
    authentication: { type: 'default', options: { userName: args.user, password: process.env.TEDIOUS_PASSWORD || '' } },
    options: {
        port: Number(args.port),
        database: args.database,
        encrypt: args.encrypt === 'true',
        trustServerCertificate: false,
        connectTimeout: 15000,
        requestTimeout: 15000,
    },
};
if (args.serverName) config.options.serverName = args.serverName;
if (args.ca) config.options.cryptoCredentialsDetails = { ca: fs.readFileSync(args.ca) };

const connection = new Connection(config);
let encrypted = false;
connection.on('secure', () => { encrypted = true; });
connection.on('error', (err) => finish({ ok: false, error: String(err && err.message) }));
connection.connect((err) => {
    if (err) {
        finish({ ok: false, error: String(err.message) + (err.cause ? ': ' + err.cause.message : '') });
        return;
    }
    const rows = [];
    const request = new Request(args.query, (error) => {
        finish(error ? { ok: false, error: String(error.message) } : { ok: true, encrypted, rows });
        connection.close();
    });
    request.on('row', (columns) => rows.push(columns.map((c) => c.value)));
    connection.execSqlBatch(request);
});
