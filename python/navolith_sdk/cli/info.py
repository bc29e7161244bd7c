"""`navolith info FILE...`: what a file holds, as a table or as JSON."""

from __future__ import annotations

import argparse
import datetime as dt
import json
import math
from collections.abc import Sequence
from typing import Any

from .._navolith_sdk import NavFile
from ..convert.times import point_time, utc_text
from .files import open_nav_file

EARTH_RADIUS_M = 6_371_000.0  # the sphere the track is assembled on


def register(commands: argparse._SubParsersAction[argparse.ArgumentParser]) -> None:
    command = commands.add_parser(
        "info",
        help="summarise files",
        description="Counts, time span, distance, bounding box, metadata, provenance, channels and "
        "suspicious satellite data of each file.",
    )
    command.add_argument("files", nargs="+", metavar="FILE")
    command.add_argument("--json", action="store_true", help="one JSON object per file, in a list")
    command.set_defaults(run=run)


def run(arguments: argparse.Namespace) -> int:
    summaries = [summarize(arguments.files[i], open_nav_file(path)) for i, path in enumerate(arguments.files)]
    if arguments.json:
        print(json.dumps(summaries, indent=2, ensure_ascii=False))
    else:
        print("\n\n".join(table(summary) for summary in summaries))
    return 0


def track_geometry(lat: Sequence[float], lon: Sequence[float]) -> tuple[float, dict[str, float] | None]:
    """The great-circle distance along the track on the assembly sphere (haversine), and
    the extremes of its finite coordinates (None when there are none). Uses numpy when it
    is installed; legs with a coordinate that is not finite add nothing.
    """
    try:
        import numpy as np
    except ImportError:
        return _distance_pure(lat, lon), _bounding_box_pure(lat, lon)
    lats, lons = np.asarray(lat), np.asarray(lon)
    phi, lam = np.radians(lats), np.radians(lons)
    half = np.sin(np.diff(phi) / 2) ** 2 + np.cos(phi[:-1]) * np.cos(phi[1:]) * np.sin(np.diff(lam) / 2) ** 2
    distance = float(np.nansum(2 * EARTH_RADIUS_M * np.arcsin(np.sqrt(np.clip(half, 0.0, 1.0)))))
    lat_ok, lon_ok = lats[np.isfinite(lats)], lons[np.isfinite(lons)]
    if not lat_ok.size or not lon_ok.size:
        return distance, None
    box = {"lat_min": lat_ok.min(), "lat_max": lat_ok.max(), "lon_min": lon_ok.min(), "lon_max": lon_ok.max()}
    return distance, {key: float(value) for key, value in box.items()}


def _distance_pure(lat: Sequence[float], lon: Sequence[float]) -> float:
    total = 0.0
    radians, sin, cos = math.radians, math.sin, math.cos
    phi0, lam0 = radians(lat[0]), radians(lon[0])
    for la, lo in zip(lat[1:], lon[1:]):
        phi1, lam1 = radians(la), radians(lo)
        half = sin((phi1 - phi0) / 2) ** 2 + cos(phi0) * cos(phi1) * sin((lam1 - lam0) / 2) ** 2
        if not math.isnan(half):
            total += 2 * EARTH_RADIUS_M * math.asin(math.sqrt(min(max(half, 0.0), 1.0)))
        phi0, lam0 = phi1, lam1
    return total


def _bounding_box_pure(lat: Sequence[float], lon: Sequence[float]) -> dict[str, float] | None:
    finite_lat = [v for v in lat if math.isfinite(v)]
    finite_lon = [v for v in lon if math.isfinite(v)]
    if not finite_lat or not finite_lon:
        return None
    return {
        "lat_min": min(finite_lat),
        "lat_max": max(finite_lat),
        "lon_min": min(finite_lon),
        "lon_max": max(finite_lon),
    }


def summarize(path: str, file: NavFile) -> dict[str, Any]:
    """The facts `info` shows, as plain JSON values."""
    points = file.points
    lat, lon = points.column("lat"), points.column("lon")  # zero-copy views of the content
    summary: dict[str, Any] = {
        "file": path,
        "points": len(lat),
        "markers": len(file.markers),
        "event_markers": len(file.event_markers),
        "event_marker_styles": len(file.event_marker_styles),
    }
    if len(lat):
        # Points are in time order: the span is the first point's time to the last's.
        first, last = points[0], points[-1]
        start, end = point_time(first.gps_time, first.sys_time), point_time(last.gps_time, last.sys_time)
        summary["start"], summary["end"] = utc_text(start), utc_text(end)
        summary["duration_s"] = (end - start) / dt.timedelta(seconds=1)
        summary["distance_m"], box = track_geometry(lat, lon)
        if box is not None:
            summary["bounding_box"] = box
    meta = file.meta
    summary["meta"] = {
        key: value
        for key, value in (
            ("title", meta.title),
            ("device", meta.device),
            ("notes", meta.notes),
            ("identity", meta.identity),
            ("travel_mode", None if meta.travel_mode is None else str(meta.travel_mode)),
        )
        if value is not None
    }
    summary["provenance"] = {
        "sdk_version": meta.sdk_version,
        "sdk_git_commit": meta.sdk_git_commit,
        "sdk_commit_time": None if meta.sdk_commit_time is None else utc_text(meta.sdk_commit_time),
    }
    summary["satellite_findings"] = [
        {"count": count, "summary": text, "hint": hint} for count, text, hint in file.satellite_findings()
    ]
    summary["channels"] = [
        {
            "name": channel.name,
            "unit": None if channel.unit is None else channel.unit.label,
            "samples": len(channel.values) // max(len(channel.components), 1),
            "components": channel.components,
            "period_deg": channel.period_deg,
            "description": channel.description,
        }
        for channel in file.channels
    ]
    return summary


def _duration(seconds: float) -> str:
    whole = int(seconds)
    hours, rest = divmod(whole, 3600)
    minutes, secs = divmod(rest, 60)
    fraction = f"{seconds - whole:.6f}".rstrip("0").rstrip(".")[1:]
    return f"{hours}:{minutes:02d}:{secs:02d}{fraction}"


def table(summary: dict[str, Any]) -> str:
    """The summary as aligned lines of text."""
    rows: list[tuple[str, str]] = [
        ("points", f"{summary['points']:,}"),
        ("markers", f"{summary['markers']:,}"),
        ("event markers", f"{summary['event_markers']:,}"),
        ("marker styles", f"{summary['event_marker_styles']:,}"),
    ]
    if "start" in summary:
        rows.append(("time span", f"{summary['start']} .. {summary['end']}"))
        rows.append(("duration", _duration(summary["duration_s"])))
        rows.append(("distance", f"{summary['distance_m'] / 1000:,.3f} km"))
    if "bounding_box" in summary:
        box = summary["bounding_box"]
        rows.append(("latitude", f"{box['lat_min']:.6f} .. {box['lat_max']:.6f}"))
        rows.append(("longitude", f"{box['lon_min']:.6f} .. {box['lon_max']:.6f}"))
    rows.extend((key.replace("_", " "), value) for key, value in summary["meta"].items())
    provenance = summary["provenance"]
    written_by = " ".join(
        part
        for part in (
            f"navolith_sdk {provenance['sdk_version']}" if provenance["sdk_version"] else "",
            f"commit {provenance['sdk_git_commit'][:12]}" if provenance["sdk_git_commit"] else "",
            f"of {provenance['sdk_commit_time']}" if provenance["sdk_commit_time"] else "",
        )
        if part
    )
    rows.append(("written by", written_by or "unknown"))
    for channel in summary["channels"]:
        detail = f"{channel['samples']:,} samples"
        if channel["unit"] is not None:
            detail += f" in {channel['unit']}"
        if channel["components"]:
            detail += f" ({', '.join(channel['components'])})"
        rows.append((f"channel {channel['name']}", detail))
    for finding in summary["satellite_findings"]:
        rows.append(("satellite data", f"{finding['count']:,} {finding['summary']}"))
    width = max(len(label) for label, _ in rows)
    return "\n".join([summary["file"], *(f"  {label:<{width}}  {value}" for label, value in rows)])
