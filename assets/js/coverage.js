// Coverage per target altitude: single-radar coverage areas, the merged
// coverage of all radars (holes cut out), and showing or hiding each
// altitude, taking one radar's coverage off, clearing them all.
// ZEF.coverageByAlt and ZEF.mergedByAlt map an altitude key to the ids of its
// entities in viewer.entities; ZEF.coverageByRadar lists each radar's drawing.
window.__ZEF.withViewer(function (Z, C, viewer) {
  'use strict';
  var ZEF = window.ZEF;
  ZEF.coverageByAlt = ZEF.coverageByAlt || {};
  ZEF.mergedByAlt = ZEF.mergedByAlt || {};
  ZEF.mergedCoverageIds = ZEF.mergedCoverageIds || [];
  ZEF.mergedCoverageOutlineIds = ZEF.mergedCoverageOutlineIds || [];

  var R = 6371000.0, DEG = Math.PI / 180;
  var seq = 0;

  var D = Z.drawable;
  // A ring's scene positions; null when a point is off the globe (said for `who`).
  function cartesians(list, who) {
    return D.positions('coverage', who, list, null, 'coverage area');
  }
  function ringOk(r) { return Array.isArray(r) && r.length >= 3; }
  function colorOf(text, fallback) {
    var c = null;
    try { c = C.Color.fromCssColorString(Z.text(text)); } catch (e) { c = null; }
    return c || fallback;
  }
  function remember(byAlt, alt, ids) { byAlt[alt] = (byAlt[alt] || []).concat(ids); }

  // A filled area with its outline(s); returns the ids [area, outlines...].
  function area(prefix, outer, holes, color, alpha, who) {
    var rings = [outer].concat(holes).map(function (r) { return cartesians(r, who); });
    if (rings.some(function (r) { return !r; })) return [];
    seq += 1;
    var id = prefix + seq;
    viewer.entities.add({
      id: id,
      polygon: {
        hierarchy: new C.PolygonHierarchy(rings[0], rings.slice(1).map(function (h) { return new C.PolygonHierarchy(h); })),
        material: color.withAlpha(alpha)
      }
    });
    var lines = rings.map(function (r, k) {
      var lid = prefix + 'line_' + seq + '_' + k;
      viewer.entities.add({ id: lid, polyline: { positions: r, width: 2, clampToGround: true, material: color } });
      return lid;
    });
    return [id].concat(lines);
  }

  // One MergedCoverageRing: {positions, altitude, color, merged, holes}.
  Z.api.visualizeMergedCoverage = function (ring) {
    if (!ring || !ringOk(ring.positions)) return null;
    var alt = Z.text(ring.altitude);
    var holes = (Array.isArray(ring.holes) ? ring.holes : []).filter(ringOk);
    var ids = area('merged_cov_', ring.positions, holes, colorOf(ring.color, C.Color.LIME), 0.35,
      { name: 'merged coverage ' + alt });
    if (!ids.length) return null;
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

  // Single-radar coverages as drawn, one entry per visualizeCoverage call:
  // {name, lat, lon, ids}, so one radar's layers can be taken off alone.
  ZEF.coverageByRadar = ZEF.coverageByRadar || [];

  function hasArea(ranges) {
    return ranges.some(function (r) { return Z.num(r, 0) > 0; });
  }

  // A single radar's coverage: a CoverageResultRecord (ranges per azimuth per
  // altitude) or, per altitude, a ready ring of {lat, lon} points; `colors`
  // maps an altitude key to its colour. Returns the number of entities drawn.
  Z.api.visualizeCoverage = function (rec, colors) {
    var cov = rec && rec.coverage;
    if (!cov || typeof cov !== 'object') return 0;
    var rp = rec.radar_pos || {};
    var azimuths = Array.isArray(rec.azimuths) ? rec.azimuths : [];
    var sector = Z.num(rec.span_deg, 360) < 359.9;
    var drawn = [];
    Object.keys(cov).forEach(function (alt) {
      var v = cov[alt];
      if (!Array.isArray(v) || !v.length) return;
      var ring;
      if (typeof v[0] === 'number' || typeof v[0] === 'string' || v[0] === null) {
        // Nothing seen at this altitude is no area at all, not a polygon folded onto the radar.
        if (!hasArea(v)) return;
        ring = coverageRing(Z.num(rp.lat), Z.num(rp.lon), azimuths, v, sector);
      } else {
        ring = v.map(function (p) { return Array.isArray(p) ? { lat: p[0], lon: p[1] } : p; })
          .filter(function (p) { return p && typeof p === 'object'; });
      }
      if (!ringOk(ring)) return;
      var ids = area('coverage_', ring, [], colorOf(colors && colors[alt], C.Color.LIME), 0.2,
        { name: Z.text(rec.radar_name === undefined ? 'Radar' : rec.radar_name) + ' ' + alt });
      if (!ids.length) return;
      remember(ZEF.coverageByAlt, alt, ids);
      Array.prototype.push.apply(drawn, ids);
    });
    ZEF.coverageByRadar.push({ name: Z.text(rec.radar_name === undefined ? 'Radar' : rec.radar_name),
      lat: Z.num(rp.lat, NaN), lon: Z.num(rp.lon, NaN), ids: drawn });
    Z.redraw();
    return drawn.length;
  };

  function removeIds(ids) {
    var gone = {};
    ids.forEach(function (id) { viewer.entities.removeById(id); gone[id] = true; });
    Object.keys(ZEF.coverageByAlt).forEach(function (alt) {
      var left = ZEF.coverageByAlt[alt].filter(function (id) { return !gone[id]; });
      if (left.length) ZEF.coverageByAlt[alt] = left;
      else delete ZEF.coverageByAlt[alt];
    });
  }

  // The window's same-position rule: both coordinates less than 0.0001° apart.
  function samePlace(a, b) { return Math.abs(a - b) < 0.0001; }

  // Takes off the coverage of every radar of that name at that position;
  // returns how many coverages went.
  Z.api.removeCoverageForRadar = function (name, lat, lon) {
    var n = Z.text(name), la = Z.num(lat, NaN), lo = Z.num(lon, NaN);
    var keep = [], ids = [];
    ZEF.coverageByRadar.forEach(function (c) {
      if (c.name === n && samePlace(c.lat, la) && samePlace(c.lon, lo)) Array.prototype.push.apply(ids, c.ids);
      else keep.push(c);
    });
    var removed = ZEF.coverageByRadar.length - keep.length;
    ZEF.coverageByRadar = keep;
    removeIds(ids);
    Z.redraw();
    return removed;
  };

  function clearMerged() {
    (ZEF.mergedCoverageIds || []).concat(ZEF.mergedCoverageOutlineIds || []).forEach(function (id) { viewer.entities.removeById(id); });
    ZEF.mergedCoverageIds = [];
    ZEF.mergedCoverageOutlineIds = [];
    ZEF.mergedByAlt = {};
  }

  // Every coverage off the page: each radar's and the merged one.
  Z.api.clearCoverage = function () {
    Object.keys(ZEF.coverageByAlt).forEach(function (alt) {
      ZEF.coverageByAlt[alt].forEach(function (id) { viewer.entities.removeById(id); });
    });
    ZEF.coverageByAlt = {};
    ZEF.coverageByRadar = [];
    clearMerged();
    Z.redraw();
    return true;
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
  Z.api.toggleCoverageLayer = function (alt, visible) { return toggle(ZEF.coverageByAlt, alt, visible); };
  Z.api.toggleMergedCoverageLayer = function (alt, visible) { return toggle(ZEF.mergedByAlt, alt, visible); };

  Z.api.clearAnalysisLayers = function () {
    window.clearCoverage();
    if (typeof window.visualizeDetections === 'function') window.visualizeDetections([]);
    return true;
  };
});
