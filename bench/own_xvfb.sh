# Sourced by the bench scripts: a scratch folder `work` and an Xvfb of the script's own on a free display (DISPLAY
# exported, no audio device), both gone when the script ends.
work=$(mktemp -d)
trap 'rm -rf "$work"; [ -n "${xvfb:-}" ] && kill $xvfb 2>/dev/null || true' EXIT

fifo=$work/fifo; mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
xvfb=$!
read -r disp <"$fifo"
export DISPLAY=":$disp" SDL_AUDIODRIVER=dummy
