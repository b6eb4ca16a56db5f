// What the globe can draw. Every drawing of a record asks here before it hands
// a position, a height, a radius or an extrusion to the scene. A value past
// these bounds (an altitude of 1e308 m, say) is taken without a word where it
// is set and stops the scene's render step later, for every record at once;
// refused here, the record is said once in the window's log by its name and
// the rest of the scene is drawn. Labels are cut to a readable length.
(function () {
  'use strict';
  var Z = window.__ZEF;
  var D = Z.drawable = {};

  // Metres above the ellipsoid: from below the deepest sea floor to far above
  // any aircraft, dome or obstacle (the editors' own bounds lie well inside).
  D.MIN_HEIGHT_M = -12000;
  D.MAX_HEIGHT_M = 1000000;
  // A ring, zone or circle reaches at most the far side of the earth.
  D.MAX_RADIUS_M = Z.MAX_RING_M;
  // Characters of a label; a longer name is drawn cut, with an ellipsis.
  D.LABEL_CHARS = 64;

  // A number as a record gives it: undefined when absent (no value, null or an
  // empty text), the number for a number or a numeric text, else NaN.
  function read(v) {
    if (v === undefined || v === null) return undefined;
    if (typeof v === 'string') {
      if (!v.trim()) return undefined;
      var n = Number(v);
      return isNaN(n) ? parseFloat(v) : n;
    }
    return typeof v === 'number' ? v : NaN;
  }
  D.read = read;

  function shown(v) {
    var t = Z.text(v);
    return t.length > 24 ? t.slice(0, 24) + '…' : t;
  }
  // Computed paths that leave the air (a ballistic trajectory, an orbit) reach
  // past that: they may go as far as beyond the geostationary orbit.
  D.MAX_FLIGHT_M = 100000000;
  function heightOk(h, top) {
    return typeof h === 'number' && isFinite(h) && h >= D.MIN_HEIGHT_M && h <= (top || D.MAX_HEIGHT_M);
  }
  function heights(top) { return D.MIN_HEIGHT_M + ' … ' + (top || D.MAX_HEIGHT_M); }

  // Any longitude turned into -180 … 180.
  D.wrapLon = function (lon) {
    if (lon >= -180 && lon <= 180) return lon;
    var w = ((lon + 180) % 360 + 360) % 360 - 180;
    return w === -180 && lon > 0 ? 180 : w;
  };

  // Why a point cannot be drawn, or '' when it can (an absent height is 0).
  // `top`: the highest height taken, MAX_HEIGHT_M unless given.
  D.pointFault = function (lat, lon, alt, top) {
    var la = read(lat), lo = read(lon), h = read(alt);
    if (typeof la !== 'number' || !isFinite(la) || Math.abs(la) > 90 || typeof lo !== 'number' || !isFinite(lo))
      return 'position ' + shown(lat) + ', ' + shown(lon) + ' is off the globe';
    if (h !== undefined && !heightOk(h, top)) return 'height ' + shown(alt) + ' m is outside ' + heights(top) + ' m';
    return '';
  };

  // A record not drawn (or a part of it): said once, nothing returned.
  D.refuse = function (kind, rec, part, why, fault) {
    Z.skipped(kind, rec, part || kind, why, fault);
    return null;
  };

  // The scene position of a point in degrees and metres, or null (refused and said).
  D.position = function (kind, rec, lat, lon, alt, part) {
    var why = D.pointFault(lat, lon, alt);
    if (why) return D.refuse(kind, rec, part, why);
    var h = read(alt);
    return window.Cesium.Cartesian3.fromDegrees(D.wrapLon(read(lon)), read(lat), h === undefined ? 0 : h);
  };

  // A height in metres: `fallback` when absent, null when it cannot be drawn.
  D.height = function (kind, rec, v, part, fallback) {
    var h = read(v);
    if (h === undefined) return fallback === undefined ? 0 : fallback;
    if (heightOk(h)) return h;
    return D.refuse(kind, rec, part, 'height ' + shown(v) + ' m is outside ' + heights() + ' m');
  };

  // A base and an extrusion over it: the extrusion (0 when absent) when its
  // top stays drawable, else null.
  D.extrusion = function (kind, rec, base, ext, part) {
    var e = read(ext);
    if (e === undefined) return 0;
    if (typeof e === 'number' && isFinite(e) && heightOk(base + e)) return e;
    return D.refuse(kind, rec, part, 'extrusion ' + shown(ext) + ' m over ' + shown(base) + ' m is outside ' + heights() + ' m');
  };

  // A radius in metres from a value in `unit` metres (1000 for km): 0 when
  // absent or 0 (nothing to draw), null when it cannot be drawn.
  D.radius = function (kind, rec, v, part, unit) {
    var r = read(v);
    if (r === undefined || r === 0) return 0;
    var m = r * (unit || 1);
    if (typeof m === 'number' && isFinite(m) && m > 0 && m <= D.MAX_RADIUS_M) return m;
    return D.refuse(kind, rec, part, 'range ' + shown(v) + (unit === 1000 ? ' km' : ' m') + ' cannot be drawn (' +
      (typeof m !== 'number' || isNaN(m) ? 'no number' : m <= 0 ? 'not above 0' : 'past the far side of the earth') + ')');
  };

  // The ground ring of a radius around a point, or null (refused and said).
  D.ring = function (kind, rec, lat, lon, metres, part) {
    var ring = D.pointFault(lat, lon) ? null : Z.ringPositions(read(lat), D.wrapLon(read(lon)), metres);
    if (!ring) return D.refuse(kind, rec, part, 'ring of ' + shown(metres) + ' m cannot be drawn');
    return ring;
  };

  // The scene positions of a list of points (each with lat, lon and the height
  // under `altKey`), or null when one of them cannot be drawn: the line as a
  // whole is refused, naming the first bad point.
  D.positions = function (kind, rec, pts, altKey, part, top) {
    var list = Array.isArray(pts) ? pts : [];
    for (var i = 0; i < list.length; i++) {
      var p = list[i] || {};
      var why = D.pointFault(p.lat, p.lon, altKey ? p[altKey] : undefined, top);
      if (why) return D.refuse(kind, rec, part, 'point ' + (i + 1) + ': ' + why);
    }
    return list.map(function (p) {
      var h = altKey ? read(p[altKey]) : undefined;
      return window.Cesium.Cartesian3.fromDegrees(D.wrapLon(read(p.lon)), read(p.lat), h === undefined ? 0 : h);
    });
  };

  // A list of live tracks (or satellites) as the layer may take it: a track
  // whose position or height cannot be drawn is left out and said; one with
  // no position that is a number, or a height that is none, is the layer's
  // own to skip or put on the ground. Names and call signs come cut to label
  // length (on a copy: the list is the feed's).
  function finiteNumber(v) { return typeof v === 'number' && isFinite(v); }
  D.tracks = function (kind, list, altKey, top, altScale) {
    if (!Array.isArray(list)) return list;
    var out = [];
    list.forEach(function (r) {
      if (!r || typeof r !== 'object' || Array.isArray(r) || !finiteNumber(read(r.lat)) || !finiteNumber(read(r.lon))) {
        out.push(r);
        return;
      }
      var h = read(r[altKey]);
      var why = D.pointFault(r.lat, r.lon, finiteNumber(h) ? h * (altScale || 1) : undefined, top);
      if (why) {
        D.refuse(kind, { id: r.id, name: D.label(r.callsign || r.name || r.id) }, 'track', why, 'position');
        return;
      }
      var longName = typeof r.name === 'string' && r.name.length > D.LABEL_CHARS;
      var longSign = typeof r.callsign === 'string' && r.callsign.length > D.LABEL_CHARS;
      if (!longName && !longSign) { out.push(r); return; }
      var c = Object.assign({}, r);
      if (longName) c.name = D.label(r.name);
      if (longSign) c.callsign = D.label(r.callsign);
      out.push(c);
    });
    return out;
  };

  // A record's name as a label: one line, at most LABEL_CHARS characters.
  D.label = function (v) {
    var t = Z.text(v).replace(/[\r\n\t\u2028\u2029]+/g, ' ');
    if (t.length <= D.LABEL_CHARS) return t;
    var chars = Array.from(t);
    return chars.length <= D.LABEL_CHARS ? t : chars.slice(0, D.LABEL_CHARS).join('') + '…';
  };

  // ---- after a stopped frame: which drawn thing stopped it -----------------
  // Past these the scene's own arithmetic overflows (a frustum count, an array
  // length); satellites and far camera targets stay well inside.
  var ABSURD_M = 1e9;
  function cartFault(p) {
    if (!p) return '';
    if (!isFinite(p.x) || !isFinite(p.y) || !isFinite(p.z)) return 'a position that is no number';
    var m = Math.sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
    if (!isFinite(m)) return 'a position too far out to measure';
    return m <= ABSURD_M ? '' : 'a position ' + shown(m) + ' m from the earth\'s centre';
  }
  function sizeFault(v, what) {
    if (v === undefined || v === null) return '';
    if (typeof v === 'number') return isFinite(v) && Math.abs(v) <= ABSURD_M ? '' : what + ' ' + shown(v) + ' m';
    if (typeof v.x === 'number') return cartFault(v) ? what + ' ' + shown(Math.max(v.x, v.y, v.z)) + ' m' : '';
    return '';
  }
  function valueOf(prop, time) {
    if (prop === undefined || prop === null) return undefined;
    return typeof prop.getValue === 'function' ? prop.getValue(time) : prop;
  }
  function listFault(list) {
    if (!Array.isArray(list)) return '';
    for (var i = 0; i < list.length; i++) { var f = cartFault(list[i]); if (f) return f; }
    return '';
  }
  function entityFault(e, time) {
    var f = cartFault(valueOf(e.position, time));
    if (!f && e.polyline) f = listFault(valueOf(e.polyline.positions, time));
    if (!f && e.polygon) {
      var h = valueOf(e.polygon.hierarchy, time);
      f = listFault(Array.isArray(h) ? h : h && h.positions) ||
        sizeFault(valueOf(e.polygon.height, time), 'a height') ||
        sizeFault(valueOf(e.polygon.extrudedHeight, time), 'an extrusion');
    }
    if (!f && e.ellipse) f = sizeFault(valueOf(e.ellipse.semiMajorAxis, time), 'a radius') ||
      sizeFault(valueOf(e.ellipse.height, time), 'a height');
    if (!f && e.ellipsoid) f = sizeFault(valueOf(e.ellipsoid.radii, time), 'radii');
    if (!f && e.cylinder) f = sizeFault(valueOf(e.cylinder.length, time), 'a length') ||
      sizeFault(valueOf(e.cylinder.topRadius, time), 'a radius') ||
      sizeFault(valueOf(e.cylinder.bottomRadius, time), 'a radius');
    return f;
  }

  // The first entity on the globe whose geometry no frame can take, named as
  // its record: { kind, name, id, why }, or null when none is found.
  D.culprit = function (viewer) {
    if (!viewer || viewer.isDestroyed()) return null;
    var time = viewer.clock.currentTime;
    var sources = [{ name: 'map', entities: viewer.entities }];
    for (var i = 0; i < viewer.dataSources.length; i++) sources.push(viewer.dataSources.get(i));
    for (var s = 0; s < sources.length; s++) {
      var values = sources[s].entities ? sources[s].entities.values : [];
      for (var k = 0; k < values.length; k++) {
        var e = values[k], f;
        try { f = entityFault(e, time); } catch (err) { f = String(err && err.message ? err.message : err); }
        if (!f) continue;
        var rec = e.zefRecord && typeof e.zefRecord === 'object' ? e.zefRecord : {};
        var name = rec.name !== undefined && rec.name !== null ? rec.name : (rec.ad !== undefined ? rec.ad : e.name);
        return { kind: Z.text(e.zefKind || e.zefRemoteType || sources[s].name), name: D.label(name),
          id: Z.text(rec.id !== undefined && rec.id !== null ? rec.id : e.id), why: f };
      }
    }
    return null;
  };
})();
