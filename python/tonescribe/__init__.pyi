"""Type hints of the tonescribe package (see help(tonescribe))."""
import os
from typing import Any, Dict, List, Literal, Optional, Sequence, Tuple, Union

import numpy as np
import numpy.typing as npt

NOTE_DTYPE: np.dtype
FRAME_SECONDS: float
OPTION_NAMES: Tuple[str, ...]
__version__: str

Note = Dict[str, Any]
Notes = Union[np.ndarray, List[Note]]
Source = Union[str, bytes, os.PathLike, npt.ArrayLike]

class TranscriptionError(RuntimeError):
    message: str
    path: Optional[str]
    def __init__(self, message: str, path: Optional[str] = ...) -> None: ...

class Transcription:
    notes: Notes
    duration: float
    tempo: float
    time_signature: Optional[Tuple[int, int]]
    bar_offset: Optional[float]
    rhythm: Optional[Dict[str, Any]]
    pitch_bend: str
    warnings: List[str]
    incomplete: bool
    posteriorgrams: Optional[Dict[str, npt.NDArray[np.float32]]]
    midi: bytes
    def to_midi(self) -> bytes: ...

def version() -> str: ...
def transcribe(
    path_or_array: Source,
    sample_rate: Optional[float] = None,
    *,
    note_sensibility: float = 0.7,
    split_sensibility: float = 0.5,
    min_note_ms: float = 125.0,
    pitch_bend: Literal["none", "single"] = "none",
    network: Literal["fp32", "int8"] = "fp32",
    lowest_note: Union[int, str] = 21,
    highest_note: Union[int, str] = 108,
    key: str = "C",
    scale: Literal["Chromatic", "Major", "Minor"] = "Chromatic",
    snap: Literal["Remove", "Adjust"] = "Remove",
    tempo: Union[float, Literal["auto"]] = 120.0,
    time_signature: Union[None, str, Tuple[int, int]] = None,
    time_division: str = "1/8",
    force: float = 0.0,
    bar_offset: Optional[float] = None,
    records: bool = False,
    posteriorgrams: bool = False,
    network_threads: int = 0,
) -> Transcription: ...
def to_midi(
    notes: Union[np.ndarray, Sequence[Any]],
    tempo: float = 120.0,
    *,
    time_signature: Union[None, str, Tuple[int, int]] = None,
    bar_offset: Optional[float] = None,
    pitch_bend: Optional[Literal["none", "single"]] = None,
) -> bytes: ...
