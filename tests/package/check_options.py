#!/usr/bin/env python3
"""Every option the parsers know is documented, and nothing else is.

The option names are read from the parsers' own source (every string literal that is an option
name), then confirmed by running quorvex-cli with each: a name the program calls unknown means
the reading went wrong. Then, table-driven: each place that documents options must name every
option of its program (and, where it is a text for people, no option that does not exist).
"""

import argparse
import re
import subprocess
import sys
from pathlib import Path

OPTION_LITERAL = re.compile(r'"(--[a-z0-9][a-z0-9-]*=?)"')
# An option as it is written in a text: "--selectby=" with its value, else the bare name.
OPTION_TOKEN = re.compile(r"--selectby=[a-z]+|(?<![\w-])--[a-z0-9][a-z0-9-]*")


def cli_options(source: Path) -> set[str]:
    text = source.read_text()
    names = set(OPTION_LITERAL.findall(text))
    criteria = re.findall(r'criterion == "([a-z]+)"', text)
    if "--selectby=" not in names or not criteria:
        raise SystemExit(f"{source}: the --selectby= criteria were not found")
    names.discard("--selectby=")
    return names | {"--selectby=" + c for c in criteria}


def window_options(source: Path) -> set[str]:
    return set(re.findall(r'Is\(a, "(--[^"]+)"\)', source.read_text()))


def unknown_to_cli(cli: str, names: set[str]) -> list[str]:
    unknown = []
    for name in sorted(names):
        run = subprocess.run([cli, name], capture_output=True, text=True, timeout=60,
                             stdin=subprocess.DEVNULL)
        if "Unknown option" in run.stderr:
            unknown.append(name)
    return unknown


def roff_text(path: Path) -> str:
    """The words of a generated man page, font changes and escapes taken out."""
    text = re.sub(r"\\f[BIRP]", "", path.read_text())
    return text.replace("\\&", "").replace("\\-", "-")


def tokens(text: str) -> set[str]:
    return set(OPTION_TOKEN.findall(text))


def named(text: str, option: str, style: str) -> bool:
    if style == "fish":
        bare = option[2:].split("=")[0]
        found = re.search(rf"-l {re.escape(bare)}(?![\w-])", text) is not None
    else:
        bare = option.split("=")[0]
        found = re.search(rf"(?<![\w-]){re.escape(bare)}(?![\w-])", text) is not None
    if found and "=" in option:
        # "--selectby=VALUE": the value is offered too.
        found = re.search(rf"\b{re.escape(option.split('=')[1])}\b", text) is not None
    return found


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--source-dir", type=Path, required=True)
    parser.add_argument("--man-dir", type=Path, required=True)
    parser.add_argument("--cli", required=True)
    parser.add_argument("--with-window", action="store_true")
    args = parser.parse_args()
    src, data = args.source_dir / "src/app", args.source_dir / "data"

    cli = cli_options(src / "cliarguments.cpp")
    window = window_options(src / "commandline.cpp")
    for anchor in ("--folder", "--json", "--help", "--selectby=filesize"):
        if anchor not in cli:
            print(f"reading the options of cliarguments.cpp missed {anchor}")
            return 1
    if "--folder" not in window:
        print("reading the options of commandline.cpp missed --folder")
        return 1
    failures = [f"quorvex-cli does not know {n}, read from its parser"
                for n in unknown_to_cli(args.cli, cli)]

    help_text = subprocess.run([args.cli, "--help"], capture_output=True, text=True,
                               timeout=60).stdout
    families = {"--selectby"}
    # (what, text, options it must name, checked both ways, style)
    places = [
        ("quorvex-cli --help", help_text, cli, True, "text"),
        ("quorvex-cli(1)", roff_text(args.man_dir / "quorvex-cli.1"), cli, True, "text"),
        ("bash completion", (data / "completions/quorvex-cli.bash").read_text(), cli, False,
         "text"),
        ("zsh completion", (data / "completions/_quorvex-cli").read_text(), cli, False, "text"),
        ("fish completion", (data / "completions/quorvex-cli.fish").read_text(), cli, False,
         "fish"),
    ]
    if args.with_window:
        places.append(("quorvex(1)", roff_text(args.man_dir / "quorvex.1"), window, True,
                       "text"))
    for what, text, options, both_ways, style in places:
        for option in sorted(options):
            if not named(text, option, style):
                failures.append(f"{what} does not name {option}")
        if both_ways:
            # quorvex(1) names quorvex-cli's page, not its options; a stale option fails.
            for token in sorted(tokens(text) - options - families):
                failures.append(f"{what} names {token}, which the program does not know")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
