"""Record, assemble, write and read navigation traces (".nvl" files).

The classes and functions come from the compiled module ``_navolith_sdk``; the
enumerations live in ``navolith_sdk.enums`` and the skip sentinel in
``navolith_sdk.event_kind``.
"""

from __future__ import annotations

from . import _navolith_sdk, _pickling  # noqa: F401  (registers pickling of the classes)
from ._navolith_sdk import *  # noqa: F401,F403
from .enums import Constellation, MarkerIcon, TravelMode
from .event_kind import event_kind

__all__ = [*_navolith_sdk.__all__, "Constellation", "MarkerIcon", "TravelMode", "event_kind"]
__version__ = "0.1.0"
