#!/usr/bin/env bash
# The chart's plot as a user works it, in a real X window: "tessvane --chart" on a record made by
# tessvane-record of two children of one name (a small steady one, a large growing one), driven
# with the mouse. A left-drag across part of the plot zooms and a double-click shows all again,
# exactly as first drawn; the read-out that a move over the plot shows names first the line under
# the pointer, the high line or the low one; a line unticked in the list is gone from the plot
# while the other stays.
# Usage: e2e_chart_interact.sh <tessvane> <tvspinner> [folder for the pictures taken]
set -euo pipefail
app=$(readlink -f "$1")
spinner=$(readlink -f "$2")
keep=${3:-}

source "$(dirname "$0")/fixtures/x11_session.sh"
source "$(dirname "$0")/fixtures/record_cli.sh"

# The pictures are read by this helper: `IMAGE` is a PNG of the chart window.
#   split IMAGE: the x where the plot's side ends (the first column, past a third of the width,
#     that is the window's background from top to bottom: the gap before the list).
#   lines IMAGE X1 RGB...: per colour, in the columns left of X1, "count mean_y min_x max_x" of
#     its pixels (each channel within a few steps of it, as antialiased lines keep their centre).
#   row IMAGE X1 RGB X: the mean y of the colour's pixels in the columns X-2 to X+2.
#   swatch IMAGE X0 RGB: the left x and the mean y of the colour's pixels right of X0, or of its
#     blend with white half and half: its swatch in the list.
#   firstswatch WITH WITHOUT X1 RGB...: of the pixels that differ between the two pictures left of
#     X1 (the read-out box and its cursor), the colour whose swatch is topmost: the line named
#     first; "none" when no colour is there.
cat >"$work/pixels.py" <<'PY'
import subprocess, sys

def load(path):
    data = subprocess.run(["convert", path, "-depth", "8", "ppm:-"], check=True,
                          capture_output=True).stdout
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace(): at += 1
        end = at
        while not data[end:end + 1].isspace(): end += 1
        fields.append(data[at:end]); at = end
    return int(fields[1]), int(fields[2]), data[at + 1:]

def rgb(text):
    v = int(text, 16)
    return (v >> 16) & 255, (v >> 8) & 255, v & 255

def near(px, i, c, tolerance=12):
    return all(abs(px[i + k] - c[k]) <= tolerance for k in range(3))

def pixels_of(w, h, px, c, x0, x1):
    return [(x, y) for y in range(h) for x in range(x0, x1) if near(px, 3 * (y * w + x), c)]

cmd, image = sys.argv[1], sys.argv[2]
w, h, px = load(image)
if cmd == "split":
    bg = px[3 * ((h - 3) * w + 3):3 * ((h - 3) * w + 3) + 3]
    for x in range(w // 3, w):
        same = sum(1 for y in range(h // 5, h - 5) if px[3 * (y * w + x):3 * (y * w + x) + 3] == bg)
        if same >= 0.97 * (h - 5 - h // 5):
            print(x); break
    else:
        print(0)
elif cmd == "lines":
    x1 = int(sys.argv[3])
    for c in sys.argv[4:]:
        found = pixels_of(w, h, px, rgb(c), 0, x1)
        if found:
            print(len(found), sum(y for _, y in found) // len(found),
                  min(x for x, _ in found), max(x for x, _ in found))
        else:
            print(0, -1, -1, -1)
elif cmd == "row":
    x1, c, x = int(sys.argv[3]), rgb(sys.argv[4]), int(sys.argv[5])
    found = [y for (_, y) in pixels_of(w, h, px, c, max(0, x - 2), min(x1, x + 3))]
    print(sum(found) // len(found) if found else -1)
elif cmd == "swatch":
    # The list's icons are drawn smaller than their pixmap: a line of the colour at half strength.
    c = rgb(sys.argv[4])
    found = (pixels_of(w, h, px, c, int(sys.argv[3]), w) or
             pixels_of(w, h, px, tuple((k + 255) // 2 for k in c), int(sys.argv[3]), w))
    print(min(x for x, _ in found), sum(y for _, y in found) // len(found)) if found else print(0, 0)
elif cmd == "firstswatch":
    w2, h2, without = load(sys.argv[3])
    x1 = int(sys.argv[4])
    best = ("none", h)
    for c in sys.argv[5:]:
        colour = rgb(c)
        for y in range(min(h, h2)):
            if y >= best[1]: break
            if any(near(px, 3 * (y * w + x), colour) and
                   px[3 * (y * w + x):3 * (y * w + x) + 3] != without[3 * (y * w2 + x):3 * (y * w2 + x) + 3]
                   for x in range(min(x1, w2))):
                best = (c, y); break
    print(best[0])
PY
pixels() { /usr/bin/python3 "$work/pixels.py" "$@"; }

# The first two of the plot's ten colours, which the two lines take.
blue=1f77b4
orange=ff7f0e

# Two children of one name, one small and steady, one large and growing by 4 MiB a second;
# twelve rows of their memory at 1 s, saved with the table beside.
child=$(unique_child_name)
ln -s "$spinner" "$work/$child"
"$work/$child" 1 4096 >"$work/low.out" &
pids+=("$!")
"$work/$child" 1 65536 4096 >"$work/high.out" &
pids+=("$!")
for _ in $(seq 200); do
    grep -q ready "$work/low.out" && grep -q ready "$work/high.out" && break
    sleep 0.05
done
grep -q ready "$work/low.out" || fail "the small child is not ready"
grep -q ready "$work/high.out" || fail "the large child is not ready"
record=$work/rec.csv
timeout 60 "$recorder" -i 1 -n 12 -o "$record" "$child" >"$work/rec.log" 2>&1 ||
    fail "tessvane-record: $(cat "$work/rec.log")"
[ -s "$work/rec.instances.csv" ] || fail "no table beside the record"

start_display
HOME=$work XDG_CONFIG_HOME=$work/config QT_QPA_PLATFORM=xcb "$app" --chart "$record" \
    >"$work/app.log" 2>&1 &
app_pid=$!
pids+=("$app_pid")
chart=$(timeout 60 xdotool search --sync --onlyvisible --pid "$app_pid" --name '资源图表' | head -n 1 || true)
[ -n "$chart" ] || fail "no chart window"
xdotool windowmove --sync "$chart" 0 0
eval "$(xdotool getwindowgeometry --shell "$chart" | sed 's/^/chart_/')"
away() { xdotool mousemove --sync $((chart_WIDTH + 40)) $((chart_HEIGHT + 40)); }
away

# Takes a picture of the chart window, in a file of its own; prints its path.
shoot() {
    local shot
    shot=$(mktemp -p "$work" --suffix=.png shot.XXXXXX)
    import -window "$chart" "$shot"
    echo "$shot"
}
# The number of pixels that differ between two pictures, left of the plot's side's end.
differing() {
    compare -metric AE -extract "${split}x${chart_HEIGHT}+0+0" "$1" "$2" null: 2>&1 || true
}
# Waits up to 20 s for a picture for which the command "$@ PICTURE" succeeds; prints its path.
wait_for_picture() {
    local deadline=$((SECONDS + 20)) shot
    while :; do
        shot=$(shoot)
        "$@" "$shot" && { echo "$shot"; return 0; }
        [ $SECONDS -lt $deadline ] || return 1
        sleep 0.3
    done
}

# The first picture, once both lines are drawn and it holds still.
drawn() {
    split=$(pixels split "$1")
    [ "$split" -gt 0 ] || return 1
    read -r n_blue _ <<<"$(pixels lines "$1" "$split" $blue)"
    read -r n_orange _ <<<"$(pixels lines "$1" "$split" $orange)"
    [ "$n_blue" -ge 100 ] && [ "$n_orange" -ge 100 ] || return 1
    [ -n "${previous:-}" ] && [ "$(differing "$previous" "$1")" = 0 ] && return 0
    previous=$1
    return 1
}
first=$(wait_for_picture drawn) || fail "the chart did not settle on two drawn lines"
split=$(pixels split "$first")
# Which colour is the high line: the one drawn higher up.
{ read -r _ y_blue x0_blue x1_blue; read -r _ y_orange x0_orange x1_orange; } < <(pixels lines "$first" "$split" $blue $orange)
if [ "$y_orange" -lt "$y_blue" ]; then high=$orange low=$blue; else high=$blue low=$orange; fi
# The plot's span: the lines run from its left edge to its right.
plot_left=$((x0_blue < x0_orange ? x0_blue : x0_orange))
plot_right=$((x1_blue > x1_orange ? x1_blue : x1_orange))
[ $((plot_right - plot_left)) -ge 200 ] || fail "the lines span only $plot_left to $plot_right"
echo "ok: two lines drawn, the high one $high, the plot from x $plot_left to $plot_right"

# A left-drag over the middle third of the plot zooms into it: the picture changes, and the
# lines still run from edge to edge (drawn again from the samples of the span).
y_mid=$(((y_blue + y_orange) / 2))
xdotool mousemove --sync $((plot_left + (plot_right - plot_left) / 3)) "$y_mid" mousedown 1
for step in 1 2 3 4 5 6; do
    xdotool mousemove --sync $((plot_left + (plot_right - plot_left) * (6 + step) / 18)) "$y_mid"
done
xdotool mouseup 1
away
changed() { [ "$(differing "$first" "$1")" -gt 500 ]; }
zoomed=$(wait_for_picture changed) || fail "a drag across the plot changed nothing"
sleep 0.5
zoomed=$(shoot)
read -r _ _ z0 z1 < <(pixels lines "$zoomed" "$split" $high)
if [ $((z0 - plot_left)) -gt 3 ] || [ $((plot_right - z1)) -gt 3 ]; then
    fail "zoomed, the high line runs from x $z0 to $z1, not across the plot"
fi
[ -n "$keep" ] && cp "$first" "$keep/first.png" && cp "$zoomed" "$keep/zoomed.png"
echo "ok: a drag zooms ($(differing "$first" "$zoomed") pixels changed)"

# A double-click shows all again: the first picture, pixel for pixel.
xdotool mousemove --sync $(((plot_left + plot_right) / 2)) "$y_mid" click --repeat 2 --delay 80 1
away
same() { [ "$(differing "$first" "$1")" = 0 ]; }
wait_for_picture same >/dev/null ||
    fail "after a double-click the plot differs from the first picture in $(differing "$first" "$(shoot)") pixels"
echo "ok: a double-click returns to the whole recording"

# The read-out at the middle of the plot, the pointer on one line's pixel row: that line's swatch
# is the first in its box.
x_mid=$(((plot_left + plot_right) / 2))
for line in high low; do
    colour=${!line}
    y=$(pixels row "$first" "$split" "$colour" "$x_mid")
    [ "$y" -ge 0 ] || fail "no $line line at x $x_mid"
    xdotool mousemove --sync "$x_mid" $((y - 1))
    xdotool mousemove --sync "$x_mid" "$y"
    named() { [ "$(pixels firstswatch "$1" "$first" "$split" $blue $orange)" = "$colour" ]; }
    shot=$(wait_for_picture named) ||
        fail "on the $line line the read-out names first: $(pixels firstswatch "$(shoot)" "$first" "$split" $blue $orange)"
    [ -n "$keep" ] && cp "$shot" "$keep/readout-$line.png"
    echo "ok: on the $line line ($colour, y $y) the read-out names it first"
done
away

# The high line's box in the list, just left of its swatch there, unticked: its colour is gone
# from the plot, the low line's stays.
read -r swatch_x swatch_y < <(pixels swatch "$(shoot)" "$split" "$high")
[ "$swatch_x" -gt "$split" ] || fail "no swatch of the high line in the list"
xdotool mousemove --sync $((swatch_x - 15)) "$swatch_y" click 1
away
hidden() {
    read -r n_high _ <<<"$(pixels lines "$1" "$split" "$high")"
    read -r n_low _ <<<"$(pixels lines "$1" "$split" "$low")"
    [ "$n_high" -eq 0 ] && [ "$n_low" -ge 100 ]
}
shot=$(wait_for_picture hidden) ||
    fail "after its box was unticked the plot shows high, low: $(pixels lines "$(shoot)" "$split" "$high" "$low" | cut -d' ' -f1 | tr '\n' ' ')"
[ -n "$keep" ] && cp "$shot" "$keep/hidden.png"
read -r n_high _ < <(pixels lines "$first" "$split" "$high")
echo "ok: the unticked line is gone from the plot ($n_high pixels of its colour before, none after)"
kill -0 "$app_pid" 2>/dev/null || fail "the program ended"
