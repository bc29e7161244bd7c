"""GeoJSON (RFC 7946) out: the track as a LineString, markers and event markers as Points.

Positions are [longitude, latitude] in WGS 84 as the RFC orders them. The track feature
lists each point's time (RFC 3339, UTC) in its `times` property; a track of one point is
a Point feature, an empty track no feature. Points whose coordinates are not finite
numbers cannot be written in JSON and are left out, as in GPX.
"""

from __future__ import annotations

import json
import logging
import math
import os
from typing import IO, Any

from .._navolith_sdk import NavFile
from .output import replaced_atomically
from .progress import Progress
from .times import point_time, utc_text

log = logging.getLogger("navolith_sdk.convert")


def _feature(geometry: str, properties: dict[str, Any]) -> str:
    return f'{{"type":"Feature","geometry":{geometry},"properties":{json.dumps(properties, ensure_ascii=False)}}}'


def _point(lon: float, lat: float) -> str:
    return f'{{"type":"Point","coordinates":[{lon!r},{lat!r}]}}'


def write_geojson(file: NavFile, stream: IO[str], *, progress: Progress | None = None) -> None:
    """Writes `file` as a GeoJSON FeatureCollection to a text stream, point by point."""
    features = _track_features(file, stream, progress)
    for marker in file.markers:
        icon = marker.icon
        properties = {
            "kind": "marker",
            "time": utc_text(marker.time),
            "label": marker.label,
            "icon": None if icon is None else icon.name.lower(),
            "icon_code": marker.icon_code,
        }
        features += _write_feature(stream, features, marker.lon, marker.lat, properties)
    for event in file.event_markers:
        properties = {
            "kind": "event_marker",
            "time": utc_text(event.sys_time),
            "variant_path": event.variant_path,
            "annotation": event.annotation,
        }
        features += _write_feature(stream, features, event.lon, event.lat, properties)
    stream.write("\n]}\n")


def _write_feature(stream: IO[str], written: int, lon: float, lat: float, properties: dict[str, Any]) -> int:
    if not (math.isfinite(lon) and math.isfinite(lat)):
        log.warning(
            "a %s at %s has no finite position and is left out of the GeoJSON", properties["kind"], properties["time"]
        )
        return 0
    stream.write(("," if written else "") + "\n" + _feature(_point(lon, lat), properties))
    return 1


def _track_features(file: NavFile, stream: IO[str], progress: Progress | None) -> int:
    """Opens the collection and writes the track feature; gives the number of features written."""
    points = file.points
    lat, lon = points.latitudes(), points.longitudes()
    gps, sys = points.gps_times(), points.sys_times()
    kept = [i for i in range(len(lat)) if math.isfinite(lat[i]) and math.isfinite(lon[i])]
    if len(kept) < len(lat):
        log.warning("%d point(s) without finite coordinates left out of the GeoJSON", len(lat) - len(kept))
    meta = file.meta
    header = {"type": "FeatureCollection"}
    if meta.title:
        header["name"] = meta.title  # a foreign member, as the RFC allows
    stream.write(json.dumps(header, ensure_ascii=False)[:-1] + ',"features":[')
    if not kept:
        return 0
    times = [utc_text(point_time(gps[i], sys[i])) for i in kept]
    properties: dict[str, Any] = {"kind": "track", "title": meta.title, "points": len(kept)}
    if len(kept) == 1:
        properties["times"] = times
        stream.write("\n" + _feature(_point(lon[kept[0]], lat[kept[0]]), properties))
        return 1
    stream.write('\n{"type":"Feature","geometry":{"type":"LineString","coordinates":[')
    for n, i in enumerate(kept):
        stream.write(("," if n else "") + f"[{lon[i]!r},{lat[i]!r}]")
        if progress is not None and n % 8192 == 0:
            progress.advance_to(n)
    properties["times"] = times
    stream.write("]},\"properties\":" + json.dumps(properties, ensure_ascii=False) + "}")
    return 1


def export_geojson(file: NavFile, target: str | os.PathLike[str], *, progress: Progress | None = None) -> None:
    """Writes `file` as GeoJSON to `target`, replacing it only once the whole document is written."""
    with replaced_atomically(target) as stream:
        write_geojson(file, stream, progress=progress)
