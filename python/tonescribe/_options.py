"""The transcription settings of the command-line tool, under Python names.

Each keyword is the snake_case of the tool's long option and is handed to the tool's own
argument parser, so that the values, the defaults and the error messages are the tool's.
"""
import numbers

# (keyword, the tool's long option), in the order of the tool's --help.
OPTIONS = (
    ("note_sensibility", "--note-sensibility"),
    ("split_sensibility", "--split-sensibility"),
    ("min_note_ms", "--min-note-ms"),
    ("pitch_bend", "--pitch-bend"),
    ("network", "--network"),
    ("lowest_note", "--lowest-note"),
    ("highest_note", "--highest-note"),
    ("key", "--key"),
    ("scale", "--scale"),
    ("snap", "--snap"),
    ("tempo", "--tempo"),
    ("time_signature", "--time-signature"),
    ("time_division", "--time-division"),
    ("force", "--force"),
    ("bar_offset", "--bar-offset"),
)

OPTION_NAMES = tuple(keyword for keyword, _ in OPTIONS)
_LONG_OPTIONS = dict(OPTIONS)


def option_text(value):
    """A setting as the tool's command line writes it: a float exactly (repr), a time
    signature given as a pair as "N/D", anything else as its text."""
    if isinstance(value, bool):
        raise TypeError("a setting is a number or a name, not True or False")
    if isinstance(value, tuple) and len(value) == 2:
        return f"{int(value[0])}/{int(value[1])}"
    if isinstance(value, numbers.Integral):
        return str(int(value))
    if isinstance(value, numbers.Real):
        return repr(float(value))
    if isinstance(value, str):
        return value
    raise TypeError(f"a setting is a number or a name, not {type(value).__name__}")


def tool_arguments(options):
    """The tool's arguments for the given keyword settings; None stands for the default."""
    arguments = []
    for keyword, value in options.items():
        if keyword not in _LONG_OPTIONS:
            raise TypeError(f"unknown setting {keyword!r} (the settings are {', '.join(OPTION_NAMES)})")
        if value is not None:
            arguments.append(f"{_LONG_OPTIONS[keyword]}={option_text(value)}")
    return arguments
