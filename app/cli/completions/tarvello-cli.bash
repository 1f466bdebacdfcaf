# bash completion for tarvello-cli                         -*- shell-script -*-
# Installed where bash-completion looks for it; the commands and options are
# those of "tarvello-cli COMMAND --help".

_tarvello_cli()
{
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=${COMP_WORDS[COMP_CWORD - 1]}
    local command="" i
    for ((i = 1; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
        suggest | counts | check-engines | merge | learn-engine)
            command=${COMP_WORDS[i]}
            break
            ;;
        esac
    done

    case $prev in
    --config)
        COMPREPLY=($(compgen -d -- "$cur"))
        return
        ;;
    -o | --output | --engines | --page)
        COMPREPLY=($(compgen -f -- "$cur"))
        return
        ;;
    --format)
        COMPREPLY=($(compgen -W "csv tsv jsonl" -- "$cur"))
        return
        ;;
    --jobs | --per-host | --delay | --retries | --shard)
        return
        ;;
    esac

    if [[ -z $command ]]; then
        COMPREPLY=($(compgen -W "suggest counts check-engines merge learn-engine --help --version" -- "$cur"))
        return
    fi
    local options="--config -o --output --format -q --quiet --verbose -h --help"
    case $command in
    suggest) options+=" --no-color" ;;
    counts) options+=" --precise --broad --resume --engines --jobs --per-host --delay --retries --shard" ;;
    check-engines) options="--config --engines -h --help" ;;
    merge) options="-o --output --format -q --quiet --verbose --engines -h --help" ;;
    learn-engine) options="--engine --page --figure --config --engines --write -h --help" ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
    elif [[ $command == counts || $command == merge ]]; then
        # Inputs: keyword lists and CSV files, or - for standard input.
        COMPREPLY=($(compgen -f -- "$cur"))
    fi
}
complete -o filenames -F _tarvello_cli tarvello-cli
