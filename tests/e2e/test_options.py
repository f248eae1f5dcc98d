"""The command line: the error lines and the usage text."""

import unittest

from fixtures import FIXED, LONE_INSIDE, MIXED
from harness import ROOT, Case, add_cases
from report import (DEFAULT_MASKS, USAGE, Path, folder, illegal_option, line,
                    masks, replaced, summary, too_many_strings)
from target import per_target

# One file with a lone CR: a refused command line must leave it alone, an
# accepted one rewrites it.
LONE_CR = {"a.txt": MIXED}
REPAIRED = {"a.txt": FIXED}

LONG = "x" * 5000


def refused(name, args, lines, needs=()):
    return Case(name, LONE_CR, tuple(lines), args=tuple(args), status=1,
                needs=needs)


def accepted(name, args, mask_line=DEFAULT_MASKS, keeps_times=False):
    return Case(name, LONE_CR,
                (mask_line, folder(), replaced("a.txt"), summary(1)),
                args=tuple(args), changes=REPAIRED, keeps_times=keeps_times)


CASES = [
    # Refused: the error line naming the whole argument, the usage text,
    # exit status 1, and no file touched, whatever came before.
    refused("lone_dash", ["-"], illegal_option("-")),
    # Every absolute path on POSIX begins with "/": there only "/t", "/T",
    # "/m=" and "/M=" are options, and any other argument beginning with "/"
    # is refused as a string. nelvo.exe reads "/" as "-" in every argument.
    refused("lone_slash", ["/"], [per_target(posix=too_many_strings("/"),
                                             wine=illegal_option("/"))]),
    refused("slash_t_with_tail", ["/tx"], too_many_strings("/tx"),
            needs=("slash_starts_paths",)),
    refused("w_switch_of_the_usage_text", ["-w"], illegal_option("-w")),
    refused("unknown_letter", ["-x"], illegal_option("-x")),
    refused("m_without_equals", ["-m"], illegal_option("-m")),
    refused("m_with_other_char", ["-mx"], illegal_option("-mx")),
    refused("m_with_other_char_upper", ["/M*.c"],
            [per_target(posix=too_many_strings("/M*.c"),
                        wine=illegal_option("/M*.c"))]),
    refused("two_strings", ["from", "to"], too_many_strings("from")),
    refused("empty_argument", [""], too_many_strings("")),
    refused("after_t", ["-t", "-q"], illegal_option("-q")),
    refused("after_masks", ["-m=*.c", "word"], too_many_strings("word")),
    refused("first_refusal_ends_it", ["-z", "word"], illegal_option("-z")),
    refused("usage_shows_default_masks_after_m", ["-m=*.c", "-y"],
            illegal_option("-y")),
    refused("long_illegal_option", ["-" + LONG], illegal_option("-" + LONG)),
    refused("long_string", [LONG], too_many_strings(LONG)),
    refused("long_m_without_equals", ["-m" + LONG], illegal_option("-m" + LONG)),
    # Accepted.
    accepted("no_arguments", []),
    accepted("t", ["-t"], keeps_times=True),
    accepted("t_upper_slash", ["/T"], keeps_times=True),
    accepted("t_lower_slash", ["/t"], keeps_times=True),
    accepted("t_with_tail", ["-tx"], keeps_times=True),
    Case("slash_t_with_tail_on_windows", LONE_CR,
         (DEFAULT_MASKS, folder(), replaced("a.txt"), summary(1)), args=("/tx",),
         changes=REPAIRED, keeps_times=True, needs=("slash_options",)),
    accepted("t_toggled_back", ["-t", "-T"]),
    accepted("t_three_times", ["-t", "/t", "-T"], keeps_times=True),
    accepted("m_sets_masks", ["-m=*.TXT"], masks("*.TXT")),
    accepted("m_upper_slash", ["/M=a.*"], masks("a.*")),
    accepted("later_m_wins", ["-m=*.c", "-M=*.txt"], masks("*.txt")),
    accepted("m_keeps_spaces", ["-m=*.c; *.h;*.txt"], masks("*.c", " *.h", "*.txt")),
    accepted("m_and_t", ["-m=*.txt", "-t"], masks("*.txt"), keeps_times=True),
    accepted("m_skips_empty_masks", ["-m=;;*.c;;*.txt;"], masks("*.c", "*.txt")),
    accepted("long_mask_string", ["-m=" + "*.c;" * 1500 + "*.txt"],
             masks(*(["*.c"] * 1500 + ["*.txt"]))),
    accepted("one_long_mask", ["-m=*.txt;" + "?" * 3000],
             masks("*.txt", "?" * 3000)),
    # An empty mask set: the walk still prints every folder, touches nothing.
    Case("empty_mask_set", {"a.txt": b"x\r", "sub/b.txt": b"y\r"},
         (masks(), folder(), folder("sub"), summary(0)), args=("-m=",)),
    Case("only_semicolons", {"a.txt": b"x\r"},
         (masks(), folder(), summary(0)), args=("-m=;;;",)),
    # A folder typed as an argument is refused like any string: read as /t,
    # it would have the current folder repaired with -t on.
    Case("folder_given_as_an_argument",
         {"here/a.txt": LONE_INSIDE, "docs/b.txt": b"x\ry"},
         (line("Error-too many string option : ", Path("docs")), *USAGE),
         args=(ROOT + "/docs",), cwd="here", status=1,
         needs=("slash_starts_paths",)),
]


class OptionCases(unittest.TestCase):
    pass


add_cases(OptionCases, CASES)
