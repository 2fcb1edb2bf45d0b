# Types of the paging module (python/paging_module.cpp), for editors and
# type checkers. Settings are those of the paging command line: a str as
# written there, or a number.
import os
from typing import Any, Dict, List, Optional, Sequence, Union

import numpy as np
import numpy.typing as npt

__version__: str

_Path = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
_Setting = Union[str, int, float]
_Refs = Union["Trace", npt.NDArray[np.integer[Any]]]
_Frames = Union[int, Sequence[int], str]

class Trace:
    """A reference string: its pages remapped to dense ids in order of first reference."""

    def __len__(self) -> int: ...
    @property
    def refs(self) -> npt.NDArray[np.uint32]: ...
    @property
    def pages(self) -> npt.NDArray[np.uint64]: ...
    @property
    def distinct(self) -> int: ...
    @property
    def writes(self) -> int: ...
    @property
    def write_flags(self) -> npt.NDArray[np.bool_]: ...
    @property
    def keys(self) -> Optional[List[bytes]]: ...

def read_trace(
    source: Union[_Path, npt.NDArray[np.integer[Any]]],
    format: str = "text",
    *,
    writes: Union[None, float, npt.NDArray[np.bool_]] = None,
    addresses: bool = False,
    page_size: Optional[_Setting] = None,
    no_instructions: bool = False,
    columns: Optional[str] = None,
    delimiter: Optional[str] = None,
    header: Union[None, bool, _Setting] = None,
    keys: Optional[str] = None,
    seed: Optional[int] = None,
) -> Trace: ...
def generate(spec: str, *, writes: Optional[float] = None, seed: Optional[int] = None) -> Trace: ...
def simulate(
    refs: _Refs,
    policies: Union[str, Sequence[str]],
    frames: _Frames,
    *,
    warmup: Optional[_Setting] = None,
    sample: Optional[_Setting] = None,
    sample_size: Optional[_Setting] = None,
    seed: Optional[int] = None,
) -> Dict[str, npt.NDArray[Any]]: ...
def curve(
    refs: _Refs,
    policy: str,
    frames: _Frames,
    *,
    warmup: Optional[_Setting] = None,
    sample: Optional[_Setting] = None,
    sample_size: Optional[_Setting] = None,
    seed: Optional[int] = None,
) -> Dict[str, npt.NDArray[Any]]: ...
def steps(refs: _Refs, policy: str, frames: int, *, seed: Optional[int] = None) -> List[Dict[str, Any]]: ...
def analyze(
    refs: _Refs, *, frames: Optional[_Frames] = None, window: Optional[_Setting] = None
) -> Dict[str, Any]: ...
