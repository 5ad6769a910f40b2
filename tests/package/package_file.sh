# Sourced by the tests of the built package.  need_package DEB: the package
# is there, or the test is skipped (exit 77) with one line, a failure under
# CI, where tools/run-tests.sh has built it.
need_package() {
    if [ ! -f "$1" ]; then
        skip "no package: $1 (tools/build-deb.sh builds it)"
    fi
}
skip() {
    echo "$1"
    if [ "${CI:-}" = true ]; then exit 1; fi
    exit 77
}
