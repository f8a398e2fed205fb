# Sourced after scripts/run_folders.sh: a Wine prefix, a home and an X display of the run's own,
# each made fresh (the display of the size asked for, at 96 dots per inch) and all gone at the
# end, the Wine server's socket folder under /tmp with them.

wine_prefix_begin() {
    local screen=$1
    wine_root=$(mktemp -d "$TMPDIR/wine.XXXXXX")
    export WINEPREFIX=$wine_root/prefix WINEDEBUG=-all
    mkdir -p "$WINEPREFIX" "$wine_root/home/.config" "$wine_root/home/.cache" \
        "$wine_root/home/.local/share" "$wine_root/home/.local/state"
    mkdir -m 0700 "$wine_root/runtime"
    export HOME=$wine_root/home XDG_CONFIG_HOME=$wine_root/home/.config
    export XDG_CACHE_HOME=$wine_root/home/.cache XDG_DATA_HOME=$wine_root/home/.local/share
    export XDG_STATE_HOME=$wine_root/home/.local/state XDG_RUNTIME_DIR=$wine_root/runtime
    # Wine names the server's folder after the prefix's device and inode.
    wine_server_dir=/tmp/.wine-$(id -u)/$(stat -c 'server-%D-%i' "$WINEPREFIX" |
        awk -F- '{printf "server-%s-%x", $2, $3}')
    run_cleanups+=(wine_prefix_end)
    # A number drawn from thousands, not the lowest free one, which a test beside this run takes
    # again while the server before it still ends (see tests/fixtures/x11_session.sh).
    local n
    for _ in $(seq 20); do
        n=$((1000 + RANDOM % 9000))
        [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
        Xvfb ":$n" -screen 0 "${screen}x24" -dpi 96 -nolisten tcp </dev/null \
            >"$wine_root/xvfb.log" 2>&1 &
        wine_xvfb=$!
        for _ in $(seq 100); do
            kill -0 "$wine_xvfb" 2>/dev/null || break
            DISPLAY=:$n xdpyinfo >/dev/null 2>&1 && break
            sleep 0.1
        done
        if DISPLAY=:$n xdpyinfo >/dev/null 2>&1; then
            export DISPLAY=:$n
            return 0
        fi
        kill "$wine_xvfb" 2>/dev/null || true
    done
    echo "FAIL: Xvfb did not start: $(cat "$wine_root/xvfb.log")" >&2
    return 1
}

wine_prefix_end() {
    /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true
    # The server is gone only once its socket is.
    for _ in $(seq 50); do [ -e "$wine_server_dir/socket" ] || break; sleep 0.1; done
    kill "$wine_xvfb" 2>/dev/null || true
    wait "$wine_xvfb" 2>/dev/null || true
    rm -rf "$wine_root" "$wine_server_dir"
    rmdir "${wine_server_dir%/*}" 2>/dev/null || true
}
