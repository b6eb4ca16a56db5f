// Coverage per target altitude: single-radar coverage areas, the merged
// coverage of all radars (holes cut out), and showing or hiding each
// altitude. ZEF.coverageByAlt and ZEF.mergedByAlt map an altitude key to the
// ids of its entities in viewer.entities.
(function () {
  'use strict';
  var Z = window.__ZEF;
  var C = window.Cesium;
  var viewer = Z.viewer;
  if (!viewer) return;
  var ZEF = window.ZEF;
  ZEF.coverageByAlt = ZEF.coverageByAlt || {};
  ZEF.mergedByAlt = ZEF.mergedByAlt || {};
  ZEF.mergedCoverageIds = ZEF.mergedCoverageIds || [];
  ZEF.mergedCoverageOutlineIds = ZEF.mergedCoverageOutlineIds || [];

  var R = 6371000.0, DEG = Math.PI / 180;
  var seq = 0;

  function cartesians(list) {
    return list.map(function (p) { return C.Cartesian3.fromDegrees(Z.num(p.lon), Z.num(p.lat)); });
  }
  function ringOk(r) { return Array.isArray(r) && r.length >= 3; }
  function colorOf(text, fallback) {
    var c = null;
    try { c = C.Color.fromCssColorString(Z.text(text)); } catch (e) { c = null; }
    return c || fallback;
  }
  function remember(byAlt, alt, ids) { byAlt[alt] = (byAlt[alt] || []).concat(ids); }

  // A filled area with its outline(s); returns the ids [area, outlines...].
  function area(prefix, outer, holes, color, alpha) {
    seq += 1;
    var id = prefix + seq;
    viewer.entities.add({
      id: id,
      polygon: {
        hierarchy: new C.PolygonHierarchy(cartesians(outer), holes.map(function (h) { return new C.PolygonHierarchy(cartesians(h)); })),
        material: color.withAlpha(alpha)
      }
    });
    var lines = [outer].concat(holes).map(function (r, k) {
      var lid = prefix + 'line_' + seq + '_' + k;
      viewer.entities.add({ id: lid, polyline: { positions: cartesians(r), width: 2, clampToGround: true, material: color } });
      return lid;
    });
    return [id].concat(lines);
  }

  // One MergedCoverageRing: {positions, altitude, color, merged, holes}.
  window.visualizeMergedCoverage = function (ring) {
    if (!ring || !ringOk(ring.positions)) return null;
    var alt = Z.text(ring.altitude);
    var holes = (Array.isArray(ring.holes) ? ring.holes : []).filter(ringOk);
    var ids = area('merged_cov_', ring.positions, holes, colorOf(ring.color, C.Color.LIME), 0.35);
    ZEF.mergedCoverageIds.push(ids[0]);
    Array.prototype.push.apply(ZEF.mergedCoverageOutlineIds, ids.slice(1));
    remember(ZEF.mergedByAlt, alt, ids);
    Z.redraw();
    return ids[0];
  };

  // The edge of one radar's coverage at one altitude, as the window's merge makes it.
  function coverageRing(lat0, lon0, azimuths, ranges, sector) {
    var out = [];
    var f1 = lat0 * DEG, l1 = lon0 * DEG;
    if (sector) out.push({ lon: lon0, lat: lat0 });
    azimuths.forEach(function (az, i) {
      var d = Z.num(ranges[i], 0) * 1000 / R, t = Z.num(az) * DEG;
      var s = Math.max(-1, Math.min(1, Math.sin(f1) * Math.cos(d) + Math.cos(f1) * Math.sin(d) * Math.cos(t)));
      var f2 = Math.asin(s);
      var l2 = l1 + Math.atan2(Math.sin(t) * Math.sin(d) * Math.cos(f1), Math.cos(d) - Math.sin(f1) * s);
      out.push({ lon: l2 / DEG, lat: f2 / DEG });
    });
    if (sector) out.push({ lon: lon0, lat: lat0 });
    return out;
  }

  // A single radar's coverage: a CoverageResultRecord (ranges per azimuth per
  // altitude) or, per altitude, a ready ring of {lat, lon} points.
  window.visualizeCoverage = function (rec, colors) {
    var cov = rec && rec.coverage;
    if (!cov || typeof cov !== 'object') return 0;
    var rp = rec.radar_pos || {};
    var azimuths = Array.isArray(rec.azimuths) ? rec.azimuths : [];
    var sector = Z.num(rec.span_deg, 360) < 359.9;
    var n = 0;
    Object.keys(cov).forEach(function (alt) {
      var v = cov[alt];
      if (!Array.isArray(v)) return;
      var ring = v.length && typeof v[0] === 'number'
        ? coverageRing(Z.num(rp.lat), Z.num(rp.lon), azimuths, v, sector)
        : v.map(function (p) { return Array.isArray(p) ? { lat: p[0], lon: p[1] } : p; });
      if (!ringOk(ring)) return;
      var ids = area('coverage_', ring, [], colorOf(colors && colors[alt], C.Color.LIME), 0.2);
      remember(ZEF.coverageByAlt, alt, ids);
      n += ids.length;
    });
    Z.redraw();
    return n;
  };

  function toggle(byAlt, alt, visible) {
    var n = 0;
    (byAlt[Z.text(alt)] || []).forEach(function (id) {
      var e = viewer.entities.getById(id);
      if (e) { e.show = !!visible; n += 1; }
    });
    Z.redraw();
    return n;
  }
  window.toggleCoverageLayer = function (alt, visible) { return toggle(ZEF.coverageByAlt, alt, visible); };
  window.toggleMergedCoverageLayer = function (alt, visible) { return toggle(ZEF.mergedByAlt, alt, visible); };

  window.clearAnalysisLayers = function () {
    Object.keys(ZEF.coverageByAlt).forEach(function (alt) {
      ZEF.coverageByAlt[alt].forEach(function (id) { viewer.entities.removeById(id); });
    });
    ZEF.coverageByAlt = {};
    Z.source('detections').entities.removeAll();
    Z.redraw();
    return true;
  };
})();
