"""The marker of tests whose measurement an emulated CPU does not give.

tools/build-wheels runs the suite of an aarch64 wheel under qemu-user with
TESSERA_EMULATED=1. There, resident memory also holds qemu's own translated
code, and an address-space limit set by the guest is not applied, so a test
that reads or relies on either is skipped, with its reason in the report.
"""
import pytest

from children import EMULATED


def pytest_configure(config):
    config.addinivalue_line(
        "markers",
        "not_emulated(reason): measures what qemu-user does not reproduce; "
        "skipped with that reason when TESSERA_EMULATED is set")


def pytest_runtest_setup(item):
    marker = item.get_closest_marker("not_emulated")
    if EMULATED and marker is not None:
        pytest.skip(f"under emulation: {marker.kwargs['reason']}")
