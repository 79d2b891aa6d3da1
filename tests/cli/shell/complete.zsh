# zsh -f complete.zsh <folder of _quorvane> <line> [shown]: prints, one a line, the matches
# that zsh's own completion system adds when Tab is pressed at the end of the line (with
# "shown": the texts it lists for them). An interactive zsh runs in a pseudo-terminal (zpty)
# with compinit; compadd is wrapped to print what it adds.
zmodload zsh/zpty || exit 2
zpty z zsh -f -i
zpty -w z "PS1='' RPROMPT=''; fpath=(${(q)1} \$fpath); autoload -Uz compinit; compinit -u -D"
# Calls that only compute (-O, -A, -D) are left alone; the others print their matches, and
# the texts shown for them (-d).
zpty -w z 'compadd() { if (( ! ${@[(I)-[OAD]*]} )); then local -a m; builtin compadd -O m "$@"; (( ${#m} )) && print -rl -- "${m[@]/#/<<M>>}"; local -i d=${@[(i)-d]}; (( d < $# )) && print -rl -- "${(@P)${@[d+1]}/#/<<S>>}"; fi; builtin compadd "$@"; }'
# Typed before the line editor is up, the line would be read by the terminal, not completed:
# each line editor announces itself, and the words are typed once the one after READY has.
zpty -w z 'zle-line-init() { print -rn -- "<<L""INE>>"; }; zle -N zle-line-init'
zpty -w z 'print -r -- "<<R""EADY>>"'
zpty -r z out '*<<READY>>*<<LINE>>*' || exit 3
zpty -w -n z "$2"$'\t'
zpty -w z $'\C-u''print -r -- "<<D""ONE>>"'
zpty -r z out '*<<DONE>>*' || exit 4
zpty -d z
mark='<<M>>'
[[ $3 == shown ]] && mark='<<S>>'
print -r -- "${out//$'\r'/}" | grep -o "${mark}[^[:cntrl:]]*" | sed "s/^$mark//"
exit 0
