#!/usr/bin/env bash
# debian/control's Build-Depends and tools/setup.sh name the same packages:
# the plain Build-Depends are setup.sh's build list (debhelper-compat is
# debhelper), those marked <!nocheck> its check list, and none of its tests
# list is a Build-Depends.  Prints what differs.
#   check_build_depends.sh SOURCE_DIR
set -euo pipefail
source=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One line per Build-Depends: the package, then its restriction if any.
perl -MDpkg::Control::Info -MDpkg::Deps -e '
    my $source = Dpkg::Control::Info->new($ARGV[0])->get_source;
    my $deps = deps_parse($source->{"Build-Depends"}, build_dep => 1, reduce_profiles => 0)
        or die "debian/control: Build-Depends does not parse\n";
    for my $dep ($deps->get_deps) {
        die "debian/control: alternatives in Build-Depends: $dep\n" unless $dep->isa("Dpkg::Deps::Simple");
        my $name = $dep->{package} eq "debhelper-compat" ? "debhelper" : $dep->{package};
        my $restrictions = join(" ", map { join(" ", @$_) } @{$dep->{restrictions} // []});
        print "$name", ($restrictions eq "" ? "" : " <$restrictions>"), "\n";
    }' "$source/debian/control" >"$work/control"

sed -n '/ /!p' "$work/control" | sort >"$work/control-build"
sed -n 's/ <!nocheck>$//p' "$work/control" | sort >"$work/control-check"
bash "$source/tools/setup.sh" --list build | sort >"$work/setup-build"
bash "$source/tools/setup.sh" --list check | sort >"$work/setup-check"
bash "$source/tools/setup.sh" --list tests | sort >"$work/setup-tests"

status=0
if grep ' ' "$work/control" | grep -v ' <!nocheck>$'; then
    echo "debian/control: a Build-Depends restricted otherwise than <!nocheck> (above)"
    status=1
fi
for list in build check; do
    if ! diff -u --label "debian/control ($list)" --label "tools/setup.sh --list $list" \
            "$work/control-$list" "$work/setup-$list"; then
        status=1
    fi
done
both=$(sort "$work/control-build" "$work/control-check" | comm -12 - "$work/setup-tests")
if [ -n "$both" ]; then
    echo "in Build-Depends and in setup.sh's tests list: $both"
    status=1
fi
exit $status
