"""Tracks out of `.nvl` into GPX, GeoJSON, CSV and NMEA, and into `.nvl` from GPX, CSV, FIT and NMEA.

Exports stream: each writes its document as it walks the file. Imports parse as they
read (GPX with a streaming XML parser) into whole columns, then finish the recording.
Every writer puts its output in place at the end, so a failed conversion leaves no file.
"""

from __future__ import annotations

from .columns import Waypoints
from .errors import ConversionError
from .fit import import_fit, read_fit
from .geojson import export_geojson, write_geojson
from .gpx import export_gpx, import_gpx, read_gpx, write_gpx
from .nmea import export_nmea, import_nmea, read_nmea, write_nmea
from .table import (
    export_csv,
    import_csv,
    import_csv_groups,
    read_csv,
    read_csv_groups,
    write_csv,
)

__all__ = [
    "ConversionError",
    "Waypoints",
    "export_csv",
    "export_geojson",
    "export_gpx",
    "export_nmea",
    "import_csv",
    "import_csv_groups",
    "import_fit",
    "import_gpx",
    "import_nmea",
    "read_csv",
    "read_csv_groups",
    "read_fit",
    "read_gpx",
    "read_nmea",
    "write_csv",
    "write_geojson",
    "write_gpx",
    "write_nmea",
]
