import navolith_sdk
from navolith_sdk import _navolith_sdk


def test_extension_is_the_abi3_build():
    assert _navolith_sdk.__file__.endswith("_navolith_sdk.abi3.so")


def test_package_reexports_enumerations():
    assert navolith_sdk.Constellation.GPS == 0
    assert navolith_sdk.TravelMode.CAR == "car"
