#!/bin/sh
# Regenerates the built-in font tables into a temporary directory and compares them with
# the committed ones. Exits 77 (skipped) where fontTools or the font packages are missing.
set -u
python=/usr/bin/python3
fonts=/usr/share/fonts/pc
for f in Px_IBM_VGA8.ttf Px_IBM_EGA8.ttf Px_IBM_BIOS.ttf; do
    if [ ! -r "$fonts/$f" ]; then
        echo "check_fonts: skipped, $fonts/$f missing (Debian packages fonts-pc, fonts-pc-extra)"
        exit 77
    fi
done
if ! "$python" -c 'import fontTools' 2>/dev/null; then
    echo "check_fonts: skipped, fontTools missing (Debian package python3-fonttools)"
    exit 77
fi
exec "$python" "$(dirname "$0")/gen_fonts.py" --check
