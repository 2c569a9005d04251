#!/usr/bin/env bash
# Runs every fuzz target (fuzz/) for SECONDS each (default 300), built by build.sh --fuzz.
# A target starts from its seeds (the shipped content, the tests' fixtures, the regression
# inputs) and keeps what it learns in build-fuzz/fuzz-corpus/<target>/. An input that breaks
# something ends that target early and is kept as build-fuzz/fuzz-findings/<target>/crash-...
# (or leak-, timeout-, oom-); the next target runs all the same, and the exit status tells
# whether anything was found. Further arguments after SECONDS go to every target: with
# "-fork=1 -ignore_crashes=1" a target goes on after a finding (each job starts afresh, which
# costs the database target most of its time).
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-300}
case "$seconds" in
  ''|*[!0-9]*) echo "usage: fuzz.sh [SECONDS] [libFuzzer options...]" >&2; exit 2 ;;
esac
shift || true
"$top/scripts/build.sh" --fuzz

build="$top/build-fuzz"
export ASAN_OPTIONS=detect_leaks=1:intercept_tls_get_addr=0:allocator_may_return_null=1
export LSAN_OPTIONS=suppressions=$top/scripts/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1
found=()
for inputs in "$build"/fuzz/fuzz_*.inputs; do
  target=$(basename "$inputs" .inputs)
  name=${target#fuzz_}
  corpus="$build/fuzz-corpus/$name"
  findings="$build/fuzz-findings/$name"
  mkdir -p "$corpus" "$findings"
  seeds=()
  while IFS= read -r dir; do
    [ -d "$dir" ] && seeds+=("$dir")
  done <"$inputs"
  case "$name" in
    expression|text_report) dict=(-dict="$top/fuzz/dicts/expression.dict") ;;
    ini|databases|mail) dict=() ;;
    *) dict=(-dict="$top/fuzz/dicts/xml.dict") ;;
  esac
  echo "== $name: $seconds s" >&2
  # The zip packages grow when a part is packed again; the other inputs stay small.
  maxlen=65536
  case "$name" in docx|xlsx) maxlen=1048576 ;; esac
  before=$(find "$findings" -maxdepth 1 -type f ! -name log.txt | wc -l)
  "$build/fuzz/$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=3072 -max_len="$maxlen" \
    -artifact_prefix="$findings/" "${dict[@]}" "$@" "$corpus" "${seeds[@]}" \
    </dev/null >"$findings/log.txt" 2>&1 || true
  after=$(find "$findings" -maxdepth 1 -type f ! -name log.txt | wc -l)
  [ "$after" -gt "$before" ] && found+=("$name")
  grep -E "^#[0-9]+.*cov: " "$findings/log.txt" | tail -n 1 >&2 || true
done
if [ ${#found[@]} -gt 0 ]; then
  echo "Найдены ошибки: ${found[*]} (входные данные в $build/fuzz-findings/)" >&2
  exit 1
fi
