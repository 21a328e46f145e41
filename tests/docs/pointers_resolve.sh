#!/usr/bin/env bash
# The README and docs/ hold pointers rather than copies of the manual pages,
# so each pointer must lead somewhere: every relative link and every path of
# the sources named in backticks must exist, and every "`autoreg(8)`,
# SECTION" (or ", section Title", with an optional ", `ITEM`") must name a
# section or subsection of that page, and the item must stand in it.
#
#   pointers_resolve.sh SOURCE_DIR
# shellcheck disable=SC2016 # the backticks in the patterns are Markdown's
set -eu
top=$1
here=$(cd "$(dirname "$0")" && pwd)
. "$here/page_text.sh"
cd "$top"

broken=0
checked=0
miss() {
  echo "$1: $2"
  broken=$((broken + 1))
}

# The text of the section or subsection TITLE of PAGE, to the next heading
# of the same level or above; nothing where the page has no such heading.
heading_text() {
  awk -v title="$2" '
    /^\.S[HS] / { name = $0; sub(/^\.S[HS] /, "", name); gsub(/"/, "", name) }
    /^\.SH / { if (inside) exit; inside = (name == title); level = "SH"; next }
    /^\.SS / { if (inside && level == "SS") exit; if (!inside) { inside = (name == title); level = "SS" }; next }
    inside' "$1" | page_unescape
}

docs=(README.md docs/*.md)
for doc in "${docs[@]}"; do
  dir=$(dirname "$doc")
  # Relative links of Markdown, without their anchors.
  while IFS= read -r link; do
    checked=$((checked + 1))
    [ -e "$dir/${link%%#*}" ] || miss "$doc" "the link ($link) leads to no file"
  done < <(grep -oE '\]\([^)#:]+(#[^)]*)?\)' "$doc" | sed -e 's/^](//' -e 's/)$//')
  # Paths of the sources; a pattern (tests/*_test.cc) must match one.
  while IFS= read -r path; do
    checked=$((checked + 1))
    compgen -G "$path" >/dev/null || miss "$doc" "\`$path\` names no file of the sources"
  done < <(grep -oE '`(src|tests|man|examples|docs|bench|cmake|packaging|\.ci)/[A-Za-z0-9_./*-]*`' "$doc" |
    tr -d '`' | sort -u)
  # Pointers into the manual pages, the lines joined so that one may break
  # across two.
  while IFS=$'\t' read -r page title item; do
    checked=$((checked + 1))
    source=man/$page.8.in
    text=$(heading_text "$source" "$title")
    if [ -z "$text" ]; then
      miss "$doc" "$page(8) has no section \"$title\""
    elif [ -n "$item" ] && ! grep -qF -- "$item" <<<"$text"; then
      miss "$doc" "$page(8), $title, does not speak of $item"
    fi
  done < <(tr -s '\n ' '  ' <"$doc" |
    grep -oE '`autoreg(-from-mail)?\(8\)`, (section [A-Za-z][A-Za-z ]*|[A-Z][A-Z ]*[A-Z])(, `[^`]+`)?' |
    sed -E 's/^`([a-z-]+)\(8\)`, (section )?([^,]*)(, `([^`]+)`)?$/\1\t\3\t\5/')
done
echo "pointers checked: $checked, leading nowhere: $broken"
[ "$checked" -gt 0 ] && [ "$broken" = 0 ]
