#!/usr/bin/env bash
# Every text the program and the sample rmails can print must stand in the
# manual page's DIAGNOSTICS: the format strings of say, fail and trace, the
# texts of the reply's problems (string literals that begin with "?"), the
# bridge's echo lines and the feeder's notes and reports, each cut at its
# conversions and line ends into pieces that must each appear on one line of
# the section.
#
#   messages_documented.sh PAGE SOURCE...  (a directory: its .cc and .h files,
#                                           and its scripts: no suffix, or .in)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
. "$here/page_text.sh"
page=$1
shift

literal='"([^"\\]|\\.)*"'
# One text a line, without its quotes and with its C escapes undone, except
# \n, which stays as a cut.
program_texts() {
  local file files
  mapfile -t files < <(find "$@" -type f \( -name '*.cc' -o -name '*.h' -o -name '*.in' -o ! -name '*.*' \) | sort)
  for file in "${files[@]}"; do
    case $file in
      *.cc | *.h)
        tr '\n' ' ' <"$file" |
          grep -oE "(\\b(say|fail|trace)\\([^\"();]*$literal)|\"\\?([^\"\\\\]|\\\\.)*\"" |
          sed -e 's/^[^"]*"//' -e 's/"$//' -e 's/\\"/"/g'
        ;;
      *)
        grep -oE "\\b(echo|note|keep|refuse|defer|begin_report) $literal" "$file" |
          sed -e 's/^[a-z_]* "//' -e 's/"$//'
        ;;
    esac
  done
}

# The pieces of a text between its conversions (%s, $name, $*), trimmed; only
# those with a letter in them.
pieces() {
  sed -e 's/\\n/\n/g' -e 's/%[a-z]*/\n/g' -e 's/\${*[A-Za-z_][A-Za-z_0-9]*}*/\n/g' -e 's/\$[*@#?0-9]/\n/g' |
    sed -e 's/^ *//' -e 's/ *$//' | grep '[A-Za-z]' || true
}

section=$(page_section_text "$page" DIAGNOSTICS)
[ -n "$section" ] || {
  echo "$page has no DIAGNOSTICS section"
  exit 1
}
missing=0
count=0
while IFS= read -r piece; do
  count=$((count + 1))
  if ! grep -qF -- "$piece" <<<"$section"; then
    echo "not in the DIAGNOSTICS of $page: $piece"
    missing=$((missing + 1))
  fi
done < <(program_texts "$@" | pieces | sort -u)
echo "texts checked: $count, missing from the page: $missing"
[ "$count" -gt 0 ] && [ "$missing" = 0 ]
