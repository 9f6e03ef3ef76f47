#!/usr/bin/env bash
# Runs shellcheck over every shell script of the project: the *.sh files and the scripts whose
# first line names a shell (./run, ./test, .ci/run, the package's postinst ...). Any finding fails; a
# finding that is meant is disabled in place, with its reason.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts=()
while IFS= read -r -d '' file; do
    if [[ $file == *.sh ]] || head -n 1 "$file" | grep -qE '^#!.*\b(ba|da)?sh\b'; then
        scripts+=("$file")
    fi
done < <(git ls-files -z --cached --others --exclude-standard 2>/dev/null || find . -type f -not -path './build*' -not -path './.git/*' -print0)
echo "shellcheck: ${#scripts[@]} scripts"
shellcheck --external-sources "${scripts[@]}"
