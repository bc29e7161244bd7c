import datetime as dt

import pytest

from navolith_sdk import NavFix

UTC = dt.timezone.utc
T0 = dt.datetime(2024, 5, 1, 12, 0, 0, tzinfo=UTC)


@pytest.fixture
def fix():
    return NavFix(51.5, -0.1, gps_time=T0)
