#!/usr/bin/env bash
# The Debian package as a user meets it: builds it (scripts/package.sh), checks it with lintian,
# desktop-file-validate and appstreamcli, installs it with apt on this machine, and then, as an
# ordinary user made for the test (with a temporary home) and without a network (a network
# namespace of its own when the machine allows one; the registry step is skipped anyway):
#   - tarvelin-cli --version, a lookup and a batch on the shared test databases, with the exit
#     list read from the user's data folder;
#   - the installed window on a virtual display (Xvfb), driven with xdotool: an address typed,
#     GeoIP Lookup, Export Report; the report must land in ~/.local/share/tarvelin/reports;
#   - man -l renders both manual pages without a warning.
# The package, the user and the temporary files are removed at the end, whatever happened.
# Runs as root (CI does); prints the validators' whole output and the package's sizes.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" -ne 0 ]; then
  echo "test-package: run as root: it installs a package and adds a user" >&2
  exit 1
fi

TESTDATA="${TARVELIN_TESTDATA:-$(cd .. && pwd)/shared/testdata}"
MMDB="$TESTDATA/mmdb"
for db in GeoLite2-City-Test.mmdb GeoLite2-ASN-Test.mmdb; do
  [ -f "$MMDB/$db" ] || { echo "test-package: no $MMDB/$db (set TARVELIN_TESTDATA)" >&2; exit 1; }
done

step() { echo "== test-package: $*"; }
fail() { echo "test-package: FAILED: $*" >&2; exit 1; }

step "building the package"
deb=$(bash scripts/package.sh | tail -n 1)
[ -f "$deb" ] || fail "scripts/package.sh printed no package"

USER_NAME="tarvelin-test-$$"
HOME_DIR=""
WORK=$(mktemp -d /tmp/tarvelin-package-XXXXXX)
installed=0
user_made=0
cleanup() {
  local status=$?
  set +e
  if [ "$user_made" = 1 ]; then
    # Anything still running as the test's own user was started by this test: ended by id.
    for pid in $(ps -o pid= -u "$USER_NAME" 2> /dev/null); do kill -KILL "$pid"; done
    userdel "$USER_NAME" 2> /dev/null
  fi
  if [ "$installed" = 1 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq tarvelin > /dev/null
  fi
  [ -n "$HOME_DIR" ] && rm -rf "$HOME_DIR"
  rm -rf "$WORK"
  if [ "$status" -eq 0 ]; then echo "test-package: passed"; fi
  exit "$status"
}
trap cleanup EXIT

step "lintian $(lintian --version | awk '{print $2}')"
# Errors fail the test; warnings and the rest are shown for the record.
lintian --display-info --fail-on error "$deb" | tee "$WORK/lintian.txt" ||
  fail "lintian found errors"
[ -s "$WORK/lintian.txt" ] || echo "(lintian: no tags)"

step "installing $(basename "$deb")"
if dpkg-query -W -f='${Status}' tarvelin 2> /dev/null | grep -q 'install ok installed'; then
  fail "tarvelin is already installed on this machine; the test would remove it"
fi
installed=1
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" > "$WORK/apt.txt" 2>&1 ||
  { cat "$WORK/apt.txt" >&2; fail "apt-get install"; }
for path in /usr/bin/tarvelin /usr/bin/tarvelin-cli /usr/share/tarvelin/assets \
  /usr/share/applications/tarvelin.desktop \
  /usr/share/icons/hicolor/scalable/apps/tarvelin.svg \
  /usr/share/metainfo/org.tarvelin.tarvelin.metainfo.xml \
  /usr/share/man/man1/tarvelin.1.gz /usr/share/man/man1/tarvelin-cli.1.gz \
  /usr/share/bash-completion/completions/tarvelin-cli /usr/share/doc/tarvelin/copyright \
  /usr/lib/python3/dist-packages/tarvelin_dask/__main__.py; do
  [ -e "$path" ] || fail "the package did not install $path"
done

step "desktop-file-validate"
desktop-file-validate /usr/share/applications/tarvelin.desktop
echo "(desktop-file-validate: no messages)"
step "appstreamcli validate"
appstreamcli validate --no-net --pedantic /usr/share/metainfo/org.tarvelin.tarvelin.metainfo.xml

step "man -l"
for page in tarvelin tarvelin-cli; do
  MANWIDTH=80 man --warnings -l "/usr/share/man/man1/$page.1.gz" > "$WORK/$page.man" \
    2> "$WORK/$page.warnings" || fail "man -l $page"
  if [ -s "$WORK/$page.warnings" ]; then cat "$WORK/$page.warnings" >&2; fail "man warns on $page"; fi
  grep -q '^NAME' "$WORK/$page.man" || fail "man -l $page rendered no NAME section"
  echo "$page.1: $(wc -l < "$WORK/$page.man") lines"
done
for word in lookup batch enrich merge analyze cluster summary decode-rdap validate meta "EXIT STATUS" FILES \
  EXAMPLES --registry-rate --reuse-networks --no-rdap --assets; do
  grep -q -- "$word" "$WORK/tarvelin-cli.man" || fail "tarvelin-cli.1 does not mention $word"
done

step "the test user"
HOME_DIR=$(mktemp -d /tmp/tarvelin-home-XXXXXX)
useradd --no-create-home --home-dir "$HOME_DIR" --shell /bin/bash "$USER_NAME"
user_made=1
mkdir -p "$HOME_DIR/db"
cp "$MMDB/GeoLite2-City-Test.mmdb" "$MMDB/GeoLite2-ASN-Test.mmdb" "$HOME_DIR/db/"
chown -R "$USER_NAME:" "$HOME_DIR"
chmod 0700 "$HOME_DIR"

# Runs a command as the test user, with a clean environment and no network to reach.
NO_NET=(unshare --net)
if unshare --net true 2> /dev/null; then
  echo "(the user's programs run in a network namespace of their own: no network to reach)"
else
  echo "(no network namespace on this machine: the programs run with --no-rdap only)"
  NO_NET=()
fi
mkdir -m 0700 "$HOME_DIR/.run"
chown "$USER_NAME:" "$HOME_DIR/.run"
as_user() {
  "${NO_NET[@]}" runuser -u "$USER_NAME" -- env -i HOME="$HOME_DIR" USER="$USER_NAME" \
    PATH=/usr/bin:/bin LANG=C.UTF-8 XDG_RUNTIME_DIR="$HOME_DIR/.run" "$@"
}

step "tarvelin-cli as $USER_NAME"
version=$(as_user tarvelin-cli --version)
[ "$version" = "tarvelin-cli $(dpkg-deb -f "$deb" Version | cut -d- -f1)" ] ||
  fail "tarvelin-cli --version printed '$version'"
echo "$version"
# The user's own exit list, where an installed program reads it first.
as_user mkdir -p "$HOME_DIR/.local/share/tarvelin/assets"
as_user sh -c "printf '# mine\n81.2.69.160\n' > '$HOME_DIR/.local/share/tarvelin/assets/tor_exit_nodes.txt'"
DBS=(--no-rdap --city "$HOME_DIR/db/GeoLite2-City-Test.mmdb" --asn "$HOME_DIR/db/GeoLite2-ASN-Test.mmdb")
lookup=$(as_user tarvelin-cli "${DBS[@]}" lookup --csv -f ip,geo_country,geo_city,tor_flags 81.2.69.160)
echo "$lookup"
grep -q '^81.2.69.160,GB,London,.*KNOWN_TOR_EXIT_LIST_MATCH' <<< "$lookup" ||
  fail "the lookup did not give London, GB and the user's exit list flag"
as_user sh -c "printf '81.2.69.160\n38.108.80.30\n# a comment\n1.128.0.1\n' > '$HOME_DIR/ips.txt'"
as_user sh -c "cd '$HOME_DIR' && tarvelin-cli $(printf '%q ' "${DBS[@]}") batch ips.txt \
  --csv ips.csv --clusters clusters.csv" 2> "$WORK/batch.err" ||
  { cat "$WORK/batch.err" >&2; fail "the batch"; }
cat "$HOME_DIR/ips.csv"
[ "$(wc -l < "$HOME_DIR/ips.csv")" -eq 4 ] || fail "the batch's IP CSV has not 3 rows"
grep -q '^38.108.80.30,.*,Cogent Communications,' "$HOME_DIR/ips.csv" ||
  fail "the batch's IP CSV lacks the ASN database's organisation"
grep -q '^81.2.69.160,GB,ENG,London,.*KNOWN_TOR_EXIT_LIST_MATCH$' "$HOME_DIR/ips.csv" ||
  fail "the batch's IP CSV lacks London and the user's exit list flag"
cat "$HOME_DIR/clusters.csv"
# Without the registry step the AS number comes from the ASN database: a cluster for each of
# the two it holds, and one without an AS number for the London address.
grep -q '^174,Cogent Communications,1,' "$HOME_DIR/clusters.csv" &&
  grep -q '^1221,Telstra Pty Ltd,1,' "$HOME_DIR/clusters.csv" &&
  grep -q '^UNKNOWN,,1,' "$HOME_DIR/clusters.csv" ||
  fail "the cluster CSV lacks the clusters of the ASN database's AS numbers"

# enrich: one row per line, the line that is no address as an error row.
rows=$(as_user sh -c "printf '81.2.69.160\nnot-an-ip\n' | tarvelin-cli $(printf '%q ' "${DBS[@]}") \
  enrich -f ip,geo_country,error")
echo "$rows"
[ "$rows" = "$(printf '81.2.69.160\tGB\t\nnot-an-ip\t\tInvalid IP: not-an-ip')" ] ||
  fail "enrich did not give one row per line"
# The Dask runner is in the system's Python path.
dask_help=$(as_user python3 -m tarvelin_dask --help) || fail "python3 -m tarvelin_dask --help"
grep -q -- '--scheduler' <<< "$dask_help" || fail "python3 -m tarvelin_dask --help: no --scheduler"

step "the installed window as $USER_NAME on a virtual display"
cat > "$WORK/drive-window.sh" << 'EOF'
#!/bin/bash
# Runs inside xvfb-run as the test user: start the window, look up one address, export the
# report, close the window; the window's exit status is this script's.
set -u
reports="$HOME/.local/share/tarvelin/reports"
tarvelin --city "$HOME/db/GeoLite2-City-Test.mmdb" > "$HOME/window.log" 2>&1 &
pid=$!
window=$(timeout 30 xdotool search --sync --onlyvisible --name '^TARVELIN') || {
  echo "drive-window: the window did not appear" >&2; kill "$pid"; exit 1; }
window=$(head -n 1 <<< "$window")
xdotool windowfocus --sync "$window"
sleep 1
# The address entry has the focus; Tab leads to GeoIP Lookup, three more to Export Report.
xdotool type --delay 30 81.2.69.160
xdotool key --delay 100 Tab space
sleep 2
xdotool key --delay 100 Tab Tab Tab space
for _ in $(seq 1 100); do
  if compgen -G "$reports/report_81.2.69.160_*.txt" > /dev/null; then break; fi
  sleep 0.2
done
# The "Export successful" box takes the keys only once it has the focus; then Ctrl+Q closes
# the window.
box=$(timeout 10 xdotool search --sync --onlyvisible --name '^Export successful$' | head -n 1)
[ -n "$box" ] && xdotool windowfocus --sync "$box" key Return
sleep 1
xdotool windowfocus --sync "$window" key ctrl+q
for _ in $(seq 1 50); do kill -0 "$pid" 2> /dev/null || break; sleep 0.2; done
if kill -0 "$pid" 2> /dev/null; then
  echo "drive-window: the window did not close" >&2
  kill "$pid"
fi
wait "$pid"
EOF
chmod 0755 "$WORK" "$WORK/drive-window.sh"
window_status=0
as_user xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" "$WORK/drive-window.sh" ||
  window_status=$?
cat "$HOME_DIR/window.log"
[ "$window_status" -eq 0 ] || fail "the window run ended with status $window_status"
reports="$HOME_DIR/.local/share/tarvelin/reports"
ls -l "$reports"
json=$(compgen -G "$reports/report_81.2.69.160_*.json" | head -n 1) ||
  fail "no JSON report in $reports"
[ -f "${json%.json}.txt" ] || fail "no text report beside $json"
grep -q '"ip": "81.2.69.160"' "$json" || fail "the report is not about 81.2.69.160"
grep -q '"London"' "$json" || fail "the report lacks the GeoIP lookup (London)"
grep -q 'KNOWN_TOR_EXIT_LIST_MATCH' "$json" || fail "the window did not read the user's exit list"
[ "$(stat -c %U "$json")" = "$USER_NAME" ] || fail "the report is not the user's"
[ "$(stat -c %a "$reports")" = 700 ] || fail "the reports folder the window made is not private"
[ ! -e /usr/bin/reports ] && [ ! -e /usr/bin/assets ] || fail "a folder was made beside the program"

step "sizes"
echo "package file: $(stat -c %s "$deb") bytes ($(basename "$deb"))"
echo "installed: $(dpkg-query -W -f='${Installed-Size}' tarvelin) KiB (Installed-Size)," \
  "$(dpkg -L tarvelin | while read -r f; do [ -f "$f" ] && stat -c %s "$f"; done |
    awk '{s += $1} END {print s}') bytes in files"
echo "depends: $(dpkg-deb -f "$deb" Depends)"
echo "recommends: $(dpkg-deb -f "$deb" Recommends)"
