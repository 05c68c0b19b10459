# bash completion for quorvex-cli                                   -*- shell-script -*-

_quorvex_cli() {
    local cur prev words cword
    _init_completion -n = || return

    local options='--folder --xml --json --csv --settings --preset --size --filter --difference
        --tolerance --threads --types --against --nocountwarning --priority --no-cache --quick --rotated
        --exif-orientation --grey --transparent --no-chaining --list-devices --opencl
        --opencl-low-memory --selectby= --leave1 --delete --moveto --keep --keep-set --min-score
        --max-score --identical-only --reference --no-companions --dry-run --compare --diff-image
        --ignore-decisions --export-decisions --import-decisions --quiet --quit --help --version'
    local types='bmp cut dds exr g3 gif hdr iff j2c j2k jif jng jp2 jpe jpeg jpg koa lbm mng pbm
        pcd pct pcx pfm pgm pic pict png ppm psd ras sgi targa tga tif tiff wbmp xbm xpm heic heif
        avif webp jxl dng cr2 cr3 nef arw orf rw2 raf pef srw'
    local rules='dimensions filesize oldest newest exif score folder= path= notpath= format='

    # "--compare A B": both arguments are files.
    if ((cword >= 3)) && [[ ${words[cword - 2],,} == --compare ]]; then
        _filedir
        return
    fi

    case ${prev,,} in
    --folder | --moveto | --reference | --against)
        _filedir -d
        return
        ;;
    --xml | --json | --csv | --settings | --diff-image | --export-decisions | --import-decisions | --compare)
        _filedir
        return
        ;;
    --preset)
        mapfile -t COMPREPLY < <(compgen -W 'default photo exact' -- "$cur")
        return
        ;;
    --priority)
        mapfile -t COMPREPLY < <(compgen -W 'normal low idle' -- "$cur")
        return
        ;;
    --filter)
        mapfile -t COMPREPLY < <(compgen -W '0 1 2 3 4 5' -- "$cur")
        return
        ;;
    --opencl)
        mapfile -t COMPREPLY < <(compgen -W 'auto' -- "$cur")
        return
        ;;
    --types)
        # A comma-separated list: complete its last item.
        local done="" last="$cur"
        if [[ $cur == *,* ]]; then
            done="${cur%,*},"
            last="${cur##*,}"
        fi
        mapfile -t COMPREPLY < <(compgen -P "$done" -W "$types" -- "$last")
        compopt -o nospace
        return
        ;;
    --keep)
        local done="" last="$cur"
        if [[ $cur == *,* ]]; then
            done="${cur%,*},"
            last="${cur##*,}"
        fi
        mapfile -t COMPREPLY < <(compgen -P "$done" -W "$rules" -- "$last")
        compopt -o nospace
        return
        ;;
    --size | --difference | --tolerance | --threads | --min-score | --max-score | --keep-set)
        return
        ;;
    esac

    if [[ ${cur,,} == --selectby=* ]]; then
        mapfile -t COMPREPLY < <(compgen -P '--selectby=' \
            -W 'filesize dimensions earlierdate earlierexifdate' -- "${cur#*=}")
        return
    fi
    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
        [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
        return
    fi
    _filedir
}
complete -F _quorvex_cli quorvex-cli
