# bash completion for kubectl-tavor, tavorctl under its kubectl plugin name: the completion of
# tavorctl serves it as well, since it asks the program named on the command line.
# shellcheck source=/dev/null
. "${BASH_SOURCE[0]%/*}/tavorctl" && complete -o default -F __tavorctl_complete kubectl-tavor
