#!/bin/sh
# The plug-ins' message catalogues: one folder per text domain, holding the
# template made from the code (DOMAIN.pot) and one translation per language
# (LANG.po).
#
#   po/catalogues.sh extract DOMAIN FILE   write the domain's template, fresh from the code
#   po/catalogues.sh update                bring the templates and translations up to date
#   po/catalogues.sh check WORKDIR         fail when a template is stale or a translation
#                                          lacks a text (untranslated or fuzzy)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
src=$(dirname "$here")
domains="velmepg qvrepgswapper"

# The functions that take a text to translate, as xgettext keywords.
keywords() {
  case $1 in
    velmepg) echo "--keyword=velmTranslate --keyword=velmShowMessage:1 --keyword=numberedDescription:2" ;;
    qvrepgswapper) echo "--keyword=qvrTranslate" ;;
    *) echo "catalogues.sh: unknown text domain $1" >&2; exit 2 ;;
  esac
}

sources() {
  case $1 in
    velmepg) (cd "$src" && ls epg/*/*.cpp) ;;
    qvrepgswapper) (cd "$src" && ls swapper/*.cpp) ;;
  esac
}

extract() {
  domain=$1 out=$2
  # Paths relative to the source tree, file names only as locations: the
  # template changes when a text does, not when a line moves.
  # shellcheck disable=SC2046
  (cd "$src" && xgettext --language=C++ --from-code=UTF-8 --add-location=file --sort-by-file \
    --package-name="$domain" --msgid-bugs-address="the project's issue tracker" \
    --copyright-holder="the Velmora EPG developers" $(keywords "$domain") \
    -o "$out" $(sources "$domain"))
  sed -i "1s/.*/# Texts of the \"$domain\" text domain, taken from the code./" "$out"
}

case ${1:-} in
  extract)
    [ $# -eq 3 ] || { echo "usage: $0 extract DOMAIN FILE" >&2; exit 2; }
    case $3 in /*) out=$3 ;; *) out=$(pwd)/$3 ;; esac
    extract "$2" "$out"
    ;;
  update)
    for d in $domains; do
      extract "$d" "$here/$d/$d.pot"
      for po in "$here/$d"/*.po; do
        [ -e "$po" ] || continue
        msgmerge --quiet --update --backup=none --no-fuzzy-matching "$po" "$here/$d/$d.pot"
      done
    done
    ;;
  check)
    [ $# -eq 2 ] || { echo "usage: $0 check WORKDIR" >&2; exit 2; }
    work=$2
    mkdir -p "$work"
    failed=0
    for d in $domains; do
      fresh="$work/$d.pot"
      extract "$d" "$fresh"
      template="$here/$d/$d.pot"
      if ! msgcmp --use-untranslated "$template" "$fresh" || ! msgcmp --use-untranslated "$fresh" "$template"; then
        echo "po/$d/$d.pot does not hold the texts of the code: run po/catalogues.sh update" >&2
        failed=1
      fi
      for po in "$here/$d"/*.po; do
        [ -e "$po" ] || continue
        if ! msgcmp "$po" "$fresh"; then
          echo "po/$d/$(basename "$po") lacks translations (untranslated or fuzzy texts above)" >&2
          failed=1
        fi
        if ! msgfmt --check -o /dev/null "$po"; then
          echo "po/$d/$(basename "$po") does not compile" >&2
          failed=1
        fi
      done
    done
    [ $failed -eq 0 ] && echo "catalogues complete: $domains"
    exit $failed
    ;;
  *)
    echo "usage: $0 extract DOMAIN FILE | update | check WORKDIR" >&2
    exit 2
    ;;
esac
