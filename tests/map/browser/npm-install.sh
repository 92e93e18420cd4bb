#!/usr/bin/env bash
# Installs the browser test's npm packages (puppeteer-core, no browser) exactly as the
# committed lock file gives them. Once installed for this lock file, it asks no registry,
# so the tests run offline.
set -euo pipefail
cd "$(dirname "$0")"
stamp=node_modules/.suchfalke-lock
want=$(sha256sum package-lock.json | cut -d' ' -f1)
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then
    exit 0
fi
PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --prefer-offline --loglevel=error
echo "$want" >"$stamp"
