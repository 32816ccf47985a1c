#!/usr/bin/env node
// Logs in to a SQL Server with tedious (Microsoft's TDS client for Node.js) once for each attempt it is given, runs
// one statement each time and prints one line of JSON per attempt, in order:
//   {"ok": true, "encrypted": <TLS in use>, "rows": [[value, ...], ...]}   or   {"ok": false, "error": "..."}
// Exits 0 when every line was written (whatever the attempts' outcomes), 1 on bad input.
//
//   node tedious_query.js < attempts.json
//
// The attempts are a JSON array on stdin, each {"port": N, "user": U, "query": SQL} with, as needed,
// "server" (default 127.0.0.1), "serverName" (the host name the certificate must be for; default: the server
// address), "ca" (PEM file of the authorities trusted to have issued it; default: Node's own list), "encrypt"
// (default true) and "database" (default master). The password comes from the environment variable
// TEDIOUS_PASSWORD. The certificate is always verified (trustServerCertificate false).
'use strict';

const { Connection, Request } = require('tedious');
const fs = require('fs');

function attempt(login) {
    return new Promise((resolve) => {
        let settled = false;
        const finish = (outcome) => {
            if (!settled) {
                settled = true;
                resolve(outcome);
            }
        };
        const config = {
            server: login.server || '127.0.0.1',
            authentication: {
                type: 'default',
                options: { userName: login.user, password: process.env.TEDIOUS_PASSWORD || '' },
            },
            options: {
                port: Number(login.port),
                database: login.database || 'master',
                encrypt: login.encrypt !== false,
                trustServerCertificate: false,
                connectTimeout: 15000,
                requestTimeout: 15000,
            },
        };
        if (login.serverName) config.options.serverName = login.serverName;
        if (login.ca) config.options.cryptoCredentialsDetails = { ca: fs.readFileSync(login.ca) };

        const connection = new Connection(config);
        let encrypted = false;
        connection.on('secure', () => { encrypted = true; });
        connection.on('error', (err) => finish({ ok: false, error: String(err && err.message) }));
        connection.on('end', () => finish({ ok: false, error: 'connection ended' }));
        connection.connect((err) => {
            if (err) {
                finish({ ok: false, error: String(err.message) + (err.cause ? ': ' + err.cause.message : '') });
                return;
            }
            const rows = [];
            const request = new Request(login.query, (error) => {
                finish(error ? { ok: false, error: String(error.message) } : { ok: true, encrypted, rows });
                connection.close();
            });
            request.on('row', (columns) => rows.push(columns.map((c) => c.value)));
            connection.execSqlBatch(request);
        });
    });
}

async function main() {
    let attempts;
    try {
        attempts = JSON.parse(fs.readFileSync(0, 'utf8'));
        if (!Array.isArray(attempts)) throw new Error('the attempts must be a JSON array');
    } catch (e) {
        process.stderr.write('tedious_query.js: ' + e.message + '\n');
        process.exitCode = 1;
        return;
    }
    for (const login of attempts) {
        let outcome;
        try {
            outcome = await attempt(login);
        } catch (e) {
            outcome = { ok: false, error: String(e && e.message) };
        }
        process.stdout.write(JSON.stringify(outcome) + '\n');
    }
}

main();
