// Other users' records drawn one at a time as they arrive, keyed by their
// client id (a second arrival replaces the first), and the clearing of every
// analysis result. Radars, launch points, places and obstacles are drawn in
// their own layer by the page's door for one record (updateRecords), which the
// window's drawing of its list then replaces; routes, drawn shapes and
// air-defence systems get a simple drawing of their own until the window draws
// that record or its kind.
window.__ZEF.withViewer(function (Z, C, viewer) {
  'use strict';

  var D = Z.drawable;
  var ds = new C.CustomDataSource('remoteEntities');
  viewer.dataSources.add(ds);
  Z.remoteEntities = ds;

  // Which full redraw covers which entity type.
  var REDRAWN_BY = {
    visualizeScene: ['radar', 'launch_point', 'flight_route'],
    visualizePlaces: ['place'],
    visualizeObstacles: ['obstacle'],
    visualizeCustomShapes: ['custom_shape'],
    updateDefenseSystems: ['defense_system']
  };
  var COLORS = {
    radar: C.Color.DODGERBLUE, launch_point: C.Color.CRIMSON, flight_route: C.Color.ORANGE, place: C.Color.GOLD,
    obstacle: C.Color.SANDYBROWN, custom_shape: C.Color.MEDIUMPURPLE, defense_system: C.Color.LIMEGREEN
  };

  // The window's list of each type: a record that came this way is named by its
  // client id, as the record holds it (the window writes the key from that value).
  var LISTE = { radar: 'radars', launch_point: 'launch_points', flight_route: 'flight_routes', place: 'places',
    obstacle: 'obstacles', custom_shape: 'custom_shapes', defense_system: 'defense_systems' };
  function descriptor(type, rec) {
    if (rec.teshis_kaynak) return rec.teshis_kaynak;
    var cid = rec._meta ? rec._meta.client_id : undefined;
    return cid !== undefined && cid !== null && cid !== '' && LISTE[type] ? { liste: LISTE[type], client_id: cid } : null;
  }

  function num(v, d) { var n = Number(v); return isFinite(n) ? n : (d === undefined ? 0 : d); }
  function text(v) { return v === undefined || v === null ? '' : String(v); }
  // A flag the record holds as false (absent counts as set, null as false).
  function off(v) { return v !== undefined && (v === null || !v); }
  function clientId(rec) { return rec && rec._meta && rec._meta.client_id !== undefined ? text(rec._meta.client_id) : ''; }
  function label(t, color) {
    return { text: D.label(t), font: '13px sans-serif', fillColor: color, outlineColor: C.Color.BLACK, outlineWidth: 2,
      style: C.LabelStyle.FILL_AND_OUTLINE, pixelOffset: new C.Cartesian2(0, -18),
      disableDepthTestDistance: Z.labelDepth(), distanceDisplayCondition: Z.labelNear() };
  }
  function point(color) {
    return { pixelSize: 10, color: color, outlineColor: C.Color.WHITE, outlineWidth: 2,
      disableDepthTestDistance: Z.nearDepth() };
  }
  function ring(rec) {
    var c = rec.geometry && rec.geometry.coordinates;
    // A drawn shape holds its outline as the first ring of its polygon.
    if (Array.isArray(c) && Array.isArray(c[0]) && !(typeof c[0][0] === 'number')) c = c[0];
    var r = rec.points || rec.vertices || c || [];
    return (Array.isArray(r) ? r : []).map(function (v) {
      if (Array.isArray(v)) return { lon: num(v[0], NaN), lat: num(v[1], NaN), alt: v[2] };
      return v && typeof v === 'object' ? { lon: num(v.lon, NaN), lat: num(v.lat, NaN), alt: v.alt } : null;
    }).filter(function (v) { return v && isFinite(v.lon) && isFinite(v.lat); });
  }

  // The entities one record is drawn as; all carry the same owner key.
  function specs(type, rec, key) {
    var color = COLORS[type] || C.Color.WHITE;
    var name = rec.name || rec.ad || type;
    var out = [];
    if (type === 'flight_route') {
      var line = D.positions(type, rec, ring(rec), 'alt', 'route');
      if (line && line.length) out.push({ polyline: { positions: line, width: 3, material: color } });
      if (line && line.length) out.push({ position: line[0], label: label(name, color) });
      return out;
    }
    if (type === 'custom_shape') {
      // A drawn shape keeps its name among its properties.
      var who = { id: rec.id, name: rec.name !== undefined ? rec.name : (rec.properties || {}).name };
      var corners = ring(rec);
      var vs = D.positions(type, who, corners, null, 'shape');
      if (vs && D.outline(type, who, corners, 'outline'))
        out.push({ polygon: { hierarchy: vs, material: color.withAlpha(0.35), outline: true, outlineColor: color } });
      return out;
    }
    var altKey = type === 'obstacle' ? 'alt_msl' : (type === 'place' ? 'elevation' : 'alt');
    var alt = rec[altKey] !== undefined && rec[altKey] !== null ? rec[altKey] : rec.alt;
    var at = D.position(type, rec, rec.lat, rec.lon, alt, type);
    if (!at) return out;
    out.push({ position: at, point: point(color), label: label(name, color) });
    var range = type === 'radar' ? rec.range : (type === 'defense_system' ? (rec.range_km !== undefined ? rec.range_km : rec.range) : 0);
    var metres = D.radius(type, rec, range, 'range ring', 1000);
    if (metres) {
      var ringPts = D.ring(type, rec, rec.lat, rec.lon, metres, 'range ring');
      if (ringPts)
        out.push({ position: D.position(type, rec, rec.lat, rec.lon, 0),
          polyline: { positions: ringPts, width: 1.5, clampToGround: true, material: color.withAlpha(0.8) } });
    }
    return out;
  }

  function removeKey(key) {
    ds.entities.values.slice().forEach(function (e) { if (e.zefRemoteKey === key) ds.entities.remove(e); });
  }

  // The kinds the window draws from its lists go through the page's one door
  // for a single record: drawn in their own layer, replacing that record's
  // drawing only, and replaced in turn by the window's drawing of its list.
  function prepared(type, cid, rec) {
    var r = Object.assign({}, rec);
    r.teshis_kaynak = descriptor(type, rec);
    if (type === 'launch_point') { r.is_launcher = true; if (r.lp_index === undefined) r.lp_index = 'remote_' + cid; }
    if (type === 'radar' && r.alpha === undefined) r.alpha = 1;
    // As the scene's own draw: an unticked or inactive radar has no ring.
    if (type === 'radar' && (off(rec.active) || off(rec.checked))) r.range = 0;
    return r;
  }
  var BY_DOOR = { radar: true, launch_point: true, place: true, obstacle: true };
  function keep(type, cid, rec) {
    if (!BY_DOOR[type] || !Z.recordKinds || !Z.recordKinds[type] || typeof Z.api.updateRecords !== 'function') return false;
    doorDraw(type, [{ cid: cid, rec: rec ? prepared(type, cid, rec) : null }]);
    return true;
  }
  // The window's drawing of a record takes the place of the single one here.
  var doorDraw = Z.api.updateRecords;
  if (typeof doorDraw === 'function') {
    Z.api.updateRecords = function (type, items) {
      (Array.isArray(items) ? items : []).forEach(function (it) { if (it) removeKey(text(type) + '|' + text(it.cid)); });
      return doorDraw.apply(this, arguments);
    };
  }

  var shownIds = {};

  Z.api.removeRemoteEntity = function (type, cid) {
    var before = ds.entities.values.length;
    var k = text(type) + '|' + text(cid);
    if (shownIds[k] !== undefined) { Z.passBegin([text(type)], shownIds[k]); Z.passEnd(); delete shownIds[k]; }
    removeKey(k);
    keep(text(type), text(cid), null);
    if (Z.redraw) Z.redraw();
    return before - ds.entities.values.length;
  };

  Z.api.addRemoteEntity = function (type, rec) {
    if (!rec || typeof rec !== 'object') return 0;
    var cid = clientId(rec);
    var key = text(type) + '|' + cid;
    if (keep(text(type), cid, rec)) return 1;
    // Before the batch (see updateDefenseSystems): the same ids come again.
    removeKey(key);
    ds.entities.suspendEvents();
    shownIds[key] = Z.shownId(rec);
    Z.passBegin([text(type)], shownIds[key]);
    try {
      specs(text(type), rec, key).forEach(function (s, i) {
        if (D.isLeftOut(text(type), rec)) return;
        s.id = 'remote:' + key + ':' + i;
        var e = ds.entities.add(s);
        e.zefRemoteKey = key;
        e.zefRemoteType = text(type);
        e.zefRecord = rec;
        if (window.ZEF && ZEF.APP6) {
          var auto = { renk: COLORS[text(type)] || C.Color.WHITE, dolgu: 0.35, etiket: e.label ? D.label(rec.name || rec.ad || type) : undefined };
          ZEF.APP6.bagla(e, descriptor(text(type), rec), function (x, look) { ZEF.APP6.boya(x, look, auto); }, rec.teshis);
        }
      });
    } finally {
      Z.passEnd();
      ds.entities.resumeEvents();
    }
    if (Z.redraw) Z.redraw();
    return ds.entities.values.filter(function (e) { return e.zefRemoteKey === key; }).length;
  };

  // A full redraw of a kind now draws its records: the single drawings go.
  Object.keys(REDRAWN_BY).forEach(function (fn) {
    var f = Z.api[fn];
    if (typeof f !== 'function') return;
    Z.api[fn] = function () {
      var result = f.apply(this, arguments);
      var kinds = REDRAWN_BY[fn];
      ds.entities.values.slice().forEach(function (e) { if (kinds.indexOf(e.zefRemoteType) >= 0) ds.entities.remove(e); });
      return result;
    };
  });

  // Every analysis result off the globe; `full` also takes the single drawings.
  Z.api.clearAllAnalysisResults = function (full) {
    if (typeof window.clearAnalysisLayers === 'function') window.clearAnalysisLayers();
    else if (typeof window.visualizeDetections === 'function') window.visualizeDetections([]);
    if (Z) Z.lastDetections = null;
    if (full) ds.entities.removeAll();
    if (Z.redraw) Z.redraw();
    return true;
  };
});
