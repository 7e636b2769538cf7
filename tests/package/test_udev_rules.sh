#!/usr/bin/env bash
# The udev rules as shipped must pass check_udev_rules.py, and each file in udev-faults/ (the
# shipped rules with one known mistake) must fail it with the message its "# expect:" line gives,
# so the checker is shown to catch those mistakes.
# usage: test_udev_rules.sh RULES_FILE
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
rules=$1
failed=0 passed=0

if "$here/check_udev_rules.py" "$rules"; then
    passed=$((passed + 1))
else
    echo "FAIL: shipped rules $rules"
    failed=$((failed + 1))
fi

for fault in "$here"/udev-faults/*.rules; do
    expect=$(sed -n 's/^# expect: //p' "$fault")
    out=$("$here/check_udev_rules.py" "$fault" 2>&1)
    rc=$?
    if [ -z "$expect" ]; then
        echo "FAIL: $(basename "$fault") has no '# expect:' line"
        failed=$((failed + 1))
    elif [ "$rc" -ne 1 ]; then
        echo "FAIL: $(basename "$fault"): checker exited $rc, expected 1"; echo "$out"
        failed=$((failed + 1))
    elif [[ "$out" != *"$expect"* ]]; then
        echo "FAIL: $(basename "$fault"): no '$expect' in:"; echo "$out"
        failed=$((failed + 1))
    else
        passed=$((passed + 1))
    fi
done

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
