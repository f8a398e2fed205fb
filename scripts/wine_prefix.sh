# Sourced after scripts/run_folders.sh: a Wine prefix, a home and an X display of the run's own,
# each made fresh (the display of the size asked for, at 96 dots per inch) and all gone at the
# end, the Wine server's socket folder under /tmp with them.

source "$(dirname "${BASH_SOURCE[0]}")/../tests/fixtures/xvfb.sh"
source "$(dirname "${BASH_SOURCE[0]}")/../tests/fixtures/own_home.sh"

wine_prefix_begin() {
    local screen=$1
    wine_root=$(mktemp -d "$TMPDIR/wine.XXXXXX")
    export WINEPREFIX=$wine_root/prefix WINEDEBUG=-all
    mkdir -p "$WINEPREFIX"
    own_home "$wine_root"
    # Wine names the server's folder after the prefix's device and inode.
    wine_server_dir=/tmp/.wine-$(id -u)/$(stat -c 'server-%D-%i' "$WINEPREFIX" |
        awk -F- '{printf "server-%s-%x", $2, $3}')
    run_cleanups+=(wine_prefix_end)
    start_xvfb "$screen" "$wine_root/xvfb.log" ||
        { echo "FAIL: Xvfb did not start: $(cat "$wine_root/xvfb.log")" >&2; return 1; }
}

wine_prefix_end() {
    /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true
    # The server is gone only once its socket is.
    for _ in $(seq 50); do [ -e "$wine_server_dir/socket" ] || break; sleep 0.1; done
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
    rm -rf "$wine_root" "$wine_server_dir"
    rmdir "${wine_server_dir%/*}" 2>/dev/null || true
}
