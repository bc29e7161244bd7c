import datetime as dt
import pathlib
import sys

import pytest

# Test helpers that are not tests themselves (file crafting, content comparison).
sys.path.insert(0, str(pathlib.Path(__file__).parent / "support"))

from navolith_sdk import NavFix  # noqa: E402

UTC = dt.timezone.utc
T0 = dt.datetime(2024, 5, 1, 12, 0, 0, tzinfo=UTC)


@pytest.fixture
def fix():
    return NavFix(51.5, -0.1, gps_time=T0)
