# The command line of the series benchmarks, BUILD_DIR [FOLDER] [PAIRS],
# sourced by bench/run_series and bench/read_series. read_series_arguments
# sets build, folder (empty when none is given) and pairs, and makes a FOLDER
# given, so that one that cannot be made is told before anything exists; the
# caller sets script (its name in messages) and usage.
read_series_arguments() {
  if [[ ${1-} == -h || ${1-} == --help ]]; then
    echo "$usage"
    exit 0
  fi
  if (($# < 1 || $# > 3)); then
    echo "$usage" >&2
    exit 2
  fi
  build=$1
  folder=${2-}
  pairs=${3-11}
  if [[ ! $pairs =~ ^[0-9]{1,9}$ ]] || ((10#$pairs < 1 || 10#$pairs > 1000)); then
    echo "$script: PAIRS is '$pairs'; it must be a whole number from 1 to 1000" >&2
    exit 2
  fi
  pairs=$((10#$pairs))
  (($# >= 2)) || return 0
  # A FOLDER that reads as a number or an option was most likely meant as
  # PAIRS or an option; a folder of such a name can be given as ./NAME.
  if [[ $folder =~ ^[0-9]+$ || $folder == -* ]]; then
    echo "$script: FOLDER is '$folder', which reads as PAIRS or an option; give FOLDER before PAIRS, or ./$folder for a folder of that name" >&2
    exit 2
  fi
  mkdir -p -- "$folder" 2>/dev/null || { echo "$script: cannot make the folder '$folder'" >&2; exit 2; }
}
