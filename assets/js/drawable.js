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

  // Metres above the ellipsoid: from below the deepest sea floor to the top of
  // the highest engagement dome a stored record may hold. The window hands the
  // page the bounds it derives from its record table, and asks the same ones
  // of every position it sends (a fly-to included): what a door stores, the
  // globe draws.
  function bound(key, fallback) {
    var v = Z.config[key];
    return typeof v === 'number' && isFinite(v) ? v : fallback;
  }
  D.MIN_HEIGHT_M = bound('DRAWN_HEIGHT_MIN_M', -12000);
  D.MAX_HEIGHT_M = bound('DRAWN_HEIGHT_MAX_M', 1050000);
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
  D.MAX_FLIGHT_M = bound('FLIGHT_HEIGHT_MAX_M', 100000000);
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

  // Why the camera cannot be sent to a point, or '': a point on the globe at a
  // height no higher than the farthest computed path.
  D.cameraFault = function (lat, lon, h) { return D.pointFault(lat, lon, h, D.MAX_FLIGHT_M); };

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

  // ---- what the scene can build of a line or an outline --------------------
  // The scene draws a leg along the earth's surface line between its ends; for
  // ends on (or within about half a degree of) opposite sides of the earth
  // that line has no single course and its build never ends, which leaves the
  // drawing of everything queued behind it waiting for good.
  D.MAX_LEG_DEG = 178;
  function unitOf(p) {
    var la = read(p.lat) * Math.PI / 180, lo = read(p.lon) * Math.PI / 180;
    return [Math.cos(la) * Math.cos(lo), Math.cos(la) * Math.sin(lo), Math.sin(la)];
  }
  function dot(a, b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
  function cross(a, b) { return [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]]; }
  function angleDeg(a, b) {
    var c = cross(a, b);
    return Math.atan2(Math.sqrt(dot(c, c)), dot(a, b)) * 180 / Math.PI;
  }
  function degrees(v) { return (Math.round(v * 10) / 10) + '°'; }
  // Why a line through these points (lat and lon checked already) cannot be
  // drawn, or ''. `closed`: the last point joins the first.
  function legFault(list, closed, noun) {
    var n = list.length, last = closed ? n : n - 1;
    for (var i = 0; i < last; i++) {
      var j = (i + 1) % n, a = angleDeg(unitOf(list[i]), unitOf(list[j]));
      if (a > D.MAX_LEG_DEG)
        return (noun || 'points') + ' ' + (i + 1) + ' and ' + (j + 1) + ' lie ' + degrees(a) +
          ' apart, on opposite sides of the earth';
    }
    return '';
  }
  D.legFault = legFault;

  // Why an outline cannot be built as an area, or '' when it can. The scene
  // lays an outline flat on the plane touching the earth under the middle of
  // its corners' box and cuts it into triangles there: the corners must be
  // distinct, that middle must lie off the earth's centre, every corner on
  // the near side of that plane, and the corners must enclose an area.
  // Points are {lat, lon} with positions checked already.
  D.MAX_CORNER_DEG = 89;
  D.outlineFault = function (ring) {
    var C = window.Cesium;
    var pts = [];
    ring.forEach(function (p) {
      var u = unitOf(p);
      var prev = pts.length ? pts[pts.length - 1].u : null;
      if (prev && angleDeg(prev, u) < 1e-9 * 180 / Math.PI) return;
      pts.push({ p: p, u: u });
    });
    while (pts.length > 1 && angleDeg(pts[0].u, pts[pts.length - 1].u) < 1e-9 * 180 / Math.PI) pts.pop();
    if (pts.length < 3) return 'the outline has ' + pts.length + ' distinct corner' + (pts.length === 1 ? '' : 's') + ', fewer than three';
    var legs = legFault(pts.map(function (x) { return x.p; }), true, 'corners');
    if (legs) return legs;
    var cart = pts.map(function (x) { return C.Cartesian3.fromDegrees(read(x.p.lon), read(x.p.lat), 0); });
    var box = C.AxisAlignedBoundingBox.fromPoints(cart);
    var middle = C.Cartesian3.magnitude(box.center) > 1000 ? C.Ellipsoid.WGS84.scaleToGeodeticSurface(box.center) : undefined;
    if (!middle) return 'the corners lie around the earth: the outline has no middle to lay it out from';
    var n = C.Ellipsoid.WGS84.geodeticSurfaceNormal(middle, new C.Cartesian3());
    var nu = [n.x, n.y, n.z];
    for (var i = 0; i < pts.length; i++) {
      var a = angleDeg(pts[i].u, nu);
      if (a > D.MAX_CORNER_DEG)
        return 'corner ' + (i + 1) + ' lies ' + degrees(a) + ' from the outline\'s middle, past the ' + D.MAX_CORNER_DEG + '° the map can lay out';
    }
    // The corners on that plane (as the scene lays them), their area and perimeter.
    var east = cross([0, 0, 1], nu);
    if (dot(east, east) < 1e-12) east = [1, 0, 0];
    var el = Math.sqrt(dot(east, east));
    east = [east[0] / el, east[1] / el, east[2] / el];
    var north = cross(nu, east);
    var flat = pts.map(function (x) {
      var k = dot(x.u, nu);
      var t = [x.u[0] / k, x.u[1] / k, x.u[2] / k];
      return [dot(t, east), dot(t, north)];
    });
    var area = 0, around = 0;
    for (var m = 0; m < flat.length; m++) {
      var q = flat[m], r = flat[(m + 1) % flat.length];
      area += q[0] * r[1] - r[0] * q[1];
      around += Math.sqrt((r[0] - q[0]) * (r[0] - q[0]) + (r[1] - q[1]) * (r[1] - q[1]));
    }
    if (!(Math.abs(area / 2) > 1e-9 * around * around))
      return 'the corners enclose no area (they lie on one line, or the outline cancels itself out)';
    return '';
  };

  // The outline of a record as the scene may take it: true, or false (refused and said).
  D.outline = function (kind, rec, ring, part) {
    var why = D.outlineFault(ring);
    if (why) { D.refuse(kind, rec, part, why); return false; }
    return true;
  };

  // The scene positions of a list of points (each with lat, lon and the height
  // under `altKey`), or null when one of them cannot be drawn, or a leg between
  // two of them: the line as a whole is refused, naming the first bad point.
  D.positions = function (kind, rec, pts, altKey, part, top) {
    var list = Array.isArray(pts) ? pts : [];
    for (var i = 0; i < list.length; i++) {
      var p = list[i] || {};
      var why = D.pointFault(p.lat, p.lon, altKey ? p[altKey] : undefined, top);
      if (why) return D.refuse(kind, rec, part, 'point ' + (i + 1) + ': ' + why);
    }
    var legs = legFault(list, false);
    if (legs) return D.refuse(kind, rec, part, legs);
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

  // A record's name as a label: on one line as text (its controls written
  // out, as the window shows them), at most LABEL_CHARS characters.
  D.label = function (v) {
    var t = Z.shown(v);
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
          id: Z.text(rec.id !== undefined && rec.id !== null ? rec.id : e.id), why: f, entity: e };
      }
    }
    return null;
  };

  // ---- records left out after a frame they stopped ------------------------
  // A record whose drawing still stops a frame is left out, the rest drawn
  // again at once; the window keeps the list and hands it back to a reloaded
  // page, so Reload Map never draws it again. A record is known by its kind,
  // its id and what it holds (a mended record is drawn again).
  var leftOut = {};
  var SHOWN_ONLY = { idari: 1, alpha: 1, lineAlpha: 1, isSelected: 1, teshis_kaynak: 1, emoji: 1, app6_sidc: 1 };
  function fnv(t) {
    var h = 0x811c9dc5;
    for (var i = 0; i < t.length; i++) { h ^= t.charCodeAt(i); h = Math.imul(h, 0x01000193) >>> 0; }
    return ('0000000' + h.toString(16)).slice(-8);
  }
  function recordId(rec) {
    if (rec.id !== undefined && rec.id !== null) return Z.text(rec.id);
    if (rec._meta && rec._meta.client_id) return Z.text(rec._meta.client_id);
    return Z.text(rec.name);
  }
  function recordKey(kind, rec) {
    var body;
    try { body = JSON.stringify(rec, function (k, v) { return SHOWN_ONLY[k] ? undefined : v; }); } catch (e) { body = ''; }
    return Z.text(kind) + '|' + recordId(rec) + '|' + fnv(body || '');
  }
  function entityKey(e, fallbackKind) {
    var rec = e.zefRecord;
    if (!rec || typeof rec !== 'object') return '';
    return recordKey(e.zefKind || e.zefRemoteType || fallbackKind, rec);
  }
  // The window's list after a reload: [{key, kind, id, name, reason}].
  D.leaveOut = function (list) {
    (Array.isArray(list) ? list : []).forEach(function (r) { if (r && r.key) leftOut[Z.text(r.key)] = r; });
    return Object.keys(leftOut).length;
  };
  Z.api.leaveOut = function (list) { return D.leaveOut(list); };
  D.leftOutCount = function () { return Object.keys(leftOut).length; };
  D.isLeftOut = function (kind, rec) {
    return !!(Object.keys(leftOut).length && rec && typeof rec === 'object' && leftOut[recordKey(kind, rec)]);
  };
  // Takes the left-out records' entities out of a source, in the pass that
  // adds them (before any frame sees them).
  D.dropLeftOut = function (ds) {
    if (!Object.keys(leftOut).length) return 0;
    var n = 0;
    ds.entities.values.slice().forEach(function (e) {
      var r = leftOut[entityKey(e, ds.name)];
      if (!r) return;
      ds.entities.remove(e);
      n += 1;
      Z.passNote(r.kind, r.id, r.name, 'drawing', r.reason);
    });
    return n;
  };

  // Every primitive under a collection, ground primitives' inner ones included.
  function eachPrimitive(p, visit, depth) {
    if (!p || depth > 8) return;
    visit(p);
    if (Array.isArray(p._primitives)) p._primitives.forEach(function (q) { eachPrimitive(q, visit, depth + 1); });
    if (p._primitive) eachPrimitive(p._primitive, visit, depth + 1);
  }
  function instancesOf(p) {
    var out = [];
    var gi = p.geometryInstances;
    (Array.isArray(gi) ? gi : gi ? [gi] : []).forEach(function (g) { if (g) out.push(g); });
    return out;
  }
  // Whether one instance's geometry builds here and now. Lines are known by
  // their legs instead: their build may never end.
  function buildFails(g) {
    var G = g.geometry && g.geometry.constructor;
    if (!G || typeof G.createGeometry !== 'function' || /Polyline/.test(G.name || '')) return false;
    try { G.createGeometry(g.geometry); return false; } catch (e) { return true; }
  }
  function entityOf(id) { return id && typeof id === 'object' && id.entityCollection ? id : null; }

  // After a frame stopped: the entities whose drawing no frame can take, each
  // with its reason; their records are left out. A primitive that failed to
  // build is made silent (it throws on every frame until its batch is built
  // again without the record).
  D.leaveOutFailed = function (viewer, error) {
    var found = [];
    var scene = viewer.scene;
    [scene.primitives, scene.groundPrimitives].forEach(function (root) {
      eachPrimitive(root, function (p) {
        if (p._error === undefined || p._error === null) return;
        var why = 'its drawing stopped the map (' + Z.text(p._error && p._error.message ? p._error.message : p._error) + ')';
        var inst = instancesOf(p);
        var ids = inst.length ? inst.map(function (g) { return g.id; }) : (p._instanceIds || []);
        var bad = inst.length > 1 ? inst.filter(buildFails).map(function (g) { return g.id; }) : [];
        (bad.length ? bad : ids).forEach(function (id) { var e = entityOf(id); if (e) found.push({ entity: e, why: why }); });
        p._error = undefined;
      }, 0);
    });
    // A position no frame can take stays in the scene's own collections after
    // its entity goes (hidden, kept for reuse, its bounds kept): the page is
    // loaded again without the record.
    var reload = false;
    if (!found.length) {
      var c = D.culprit(viewer);
      if (c) found.push({ entity: c.entity, why: c.why + ' (' + Z.text(error && error.message ? error.message : error) + ')' });
      reload = !!c;
    }
    var out = [], said = {};
    found.forEach(function (f) {
      var e = f.entity, ds = e.entityCollection && e.entityCollection.owner;
      var rec = e.zefRecord && typeof e.zefRecord === 'object' ? e.zefRecord : { id: e.id, name: e.name };
      var kind = Z.text(e.zefKind || e.zefRemoteType || (ds && ds.name) || 'map');
      var key = recordKey(kind, rec);
      if (said[key]) return;
      said[key] = true;
      var r = { key: key, kind: kind, id: recordId(rec).slice(0, 80),
        name: D.label(rec.name !== undefined && rec.name !== null ? rec.name : (rec.ad !== undefined ? rec.ad : e.name)),
        reason: f.why, reload: reload };
      leftOut[key] = r;
      out.push(r);
      // The record's other entities go with it.
      var owner = e.entityCollection;
      (owner ? owner.values.slice() : [e]).forEach(function (x) { if (x === e || entityKey(x, ds && ds.name) === key) owner.remove(x); });
    });
    return out;
  };
})();
