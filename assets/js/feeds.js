// The live feeds on the globe: web-feed flights (the analysed aircraft ringed,
// its detection marked), AIS vessels, OpenAIP airspaces, airports and points,
// satellites with their orbit path. Lists arrive as JSON text; entities are
// kept by id and changed in place, since the big lists come every few seconds.
window.__ZEF.withViewer(function (Z, C, viewer) {
  'use strict';
  var ZEF = window.ZEF;

  function finite(v) {
    var n = typeof v === 'string' && v.trim() !== '' ? Number(v) : v;
    return typeof n === 'number' && isFinite(n) ? n : null;
  }
  function parsed(x) {
    if (typeof x !== 'string') return x;
    try { return JSON.parse(x); } catch (e) { return undefined; }
  }
  function isMap(r) { return !!r && typeof r === 'object' && !Array.isArray(r); }
  function hasId(r) { return isMap(r) && r.id !== undefined && r.id !== null; }

  // The identity the user gave a live track, by its live key ("fr24:ID").
  function lookOf(key) { return ZEF.APP6 ? ZEF.APP6.gorunum(key) : null; }
  function lettered(text, look) { return ZEF.APP6 ? ZEF.APP6.harfli(text, look) : text; }

  var LABEL_APP = new C.Cartesian2(0, -20), LABEL_APP6 = new C.Cartesian2(0, -30);
  var symbols = {};
  function symbol(shape, colour) {
    var k = shape + colour;
    if (symbols[k]) return symbols[k];
    var cv = document.createElement('canvas');
    cv.width = 24; cv.height = 24;
    var g = cv.getContext('2d');
    g.fillStyle = colour; g.strokeStyle = '#000'; g.lineWidth = 1.5;
    g.beginPath();
    if (shape === 'plane') {
      g.moveTo(12, 1); g.lineTo(14, 9); g.lineTo(23, 14); g.lineTo(14, 14); g.lineTo(13, 20); g.lineTo(16, 23);
      g.lineTo(8, 23); g.lineTo(11, 20); g.lineTo(10, 14); g.lineTo(1, 14); g.lineTo(10, 9);
    } else {
      g.moveTo(12, 1); g.lineTo(19, 12); g.lineTo(17, 23); g.lineTo(7, 23); g.lineTo(5, 12);
    }
    g.closePath(); g.fill(); g.stroke();
    symbols[k] = cv.toDataURL();
    return symbols[k];
  }

  function detColour(det) {
    var snr = det ? finite(det.snr) : null;
    if (snr === null) return C.Color.GRAY;
    if (snr >= 13) return C.Color.LIME;
    if (snr >= 0) return C.Color.ORANGE;
    return C.Color.RED;
  }

  // ---- flights and vessels: one symbol per record, kept by id ----

  function trackLayer(name, prefix, liveKey, shape, base, altKey) {
    var ds = Z.source(name);
    var st = { ds: ds, filter: null, liveKey: liveKey };
    // The whole list comes every period: the feed's silence is every entity's.
    st.clock = Z.liveClock(function () {
      ds.entities.values.forEach(function (e) {
        if (Z.staleLook(e, st.clock.stale) && Z.cardShows(e) && st.card) st.card(e, true);
      });
      Z.redraw();
    });

    function place(e, r, id, lat, lon, alt) {
      var key = lat + ',' + lon + ',' + alt;
      if (e.zefPos !== key) { e.position = C.Cartesian3.fromDegrees(lon, lat, alt); e.zefPos = key; }
      e.zefRecord = r;
      paint(e, lookOf(liveKey + id));
      var analysed = r.is_analyzed === true;
      var det = isMap(r.live_det) ? r.live_det : null;
      if (e.zefRing !== analysed) { e.ellipse.show = analysed; e.zefRing = analysed; }
      // The ring stands at the aircraft's own height, not on the ellipsoid under the terrain.
      var ringAlt = analysed ? alt : e.zefRingAlt;
      if (e.zefRingAlt !== ringAlt) { e.ellipse.height = ringAlt; e.zefRingAlt = ringAlt; }
      var mark = analysed && det ? detColour(det) : null;
      if (!mark !== !e.zefMark || (mark && !mark.equals(e.zefMark))) {
        e.point.show = !!mark;
        if (mark) e.point.color = mark;
        e.zefMark = mark;
      }
      e.zefRecord = r;
    }

    // What the track's identity decides: the symbol (the APP-6D one, which
    // carries the direction of movement, or the application's, turned by the
    // heading), the label's colour and its letter.
    function paint(e, look) {
      var colour = look ? look.renk : base;
      var r = e.zefRecord || {};
      var hd = finite(r.heading !== undefined ? r.heading : r.course);
      var img = Z.app6 && ZEF.APP6 ? ZEF.APP6.simge(liveKey === 'fr24:' ? 'fr24' : 'ais', look, null, ZEF.APP6.yonKovasi(hd)) : null;
      var rot = img || hd === null ? 0 : -C.Math.toRadians(hd);
      var size = img ? undefined : 18;
      if (!img) img = symbol(shape, colour);
      var put = Z.setGraphic;
      if (e.zefImg !== img) {
        put(e.billboard, 'image', img);
        put(e.billboard, 'pixelOffset', ZEF.APP6 ? ZEF.APP6.kayma(img) : C.Cartesian2.ZERO);
        e.zefImg = img;
      }
      if (e.zefRot !== rot) { put(e.billboard, 'rotation', rot); e.zefRot = rot; }
      if (e.zefSize !== size) {
        put(e.billboard, 'width', size); put(e.billboard, 'height', size); e.zefSize = size;
        put(e.label, 'pixelOffset', size ? LABEL_APP : LABEL_APP6);
      }
      if (e.zefColour !== colour) {
        e.label.fillColor = Z.staleColour(e, C.Color.fromCssColorString(colour));
        e.zefColour = colour;
      }
      var text = Z.shown(Z.text(r.callsign || r.name || '').trim() || e.zefId);
      if (r.irtifa_etiketi) text += '\n' + Z.shown(r.irtifa_etiketi);
      text = lettered(text, look);
      if (e.zefLabel !== text) { e.label.text = text; e.zefLabel = text; }
    }

    st.update = function (list) {
      var seen = Object.create(null);
      var added = false;
      var shownId = Z.cardEntityId();
      st.clock.heard();
      ds.entities.suspendEvents();
      try {
        (Array.isArray(list) ? list : []).forEach(function (r) {
          if (!hasId(r)) return;
          var lat = finite(r.lat), lon = finite(r.lon);
          if (lat === null || lon === null) return;
          var id = Z.text(r.id);
          var alt = finite(r[altKey]);
          if (alt === null) alt = 0;
          seen[id] = true;
          var e = ds.entities.getById(prefix + id);
          if (!e) {
            e = ds.entities.add({
              id: prefix + id,
              billboard: { image: symbol(shape, base), alignedAxis: C.Cartesian3.UNIT_Z, width: 18, height: 18 },
              label: { text: '', font: '11px sans-serif', pixelOffset: new C.Cartesian2(0, -20),
                showBackground: true, backgroundColor: C.Color.BLACK.withAlpha(0.5),
                distanceDisplayCondition: new C.DistanceDisplayCondition(0, 1500000) },
              ellipse: { semiMajorAxis: 1500, semiMinorAxis: 1500, fill: false, outline: true,
                outlineColor: C.Color.CYAN, outlineWidth: 2, height: 0, show: false },
              point: { pixelSize: 9, color: C.Color.GRAY, outlineColor: C.Color.WHITE, outlineWidth: 1,
                pixelOffset: new C.Cartesian2(12, 12), show: false }
            });
            e.zefKind = name;
            e.zefSize = 18;
            e.zefId = id;
            e.zefCanli = liveKey + id;
            if (ZEF.APP6) ZEF.APP6.kaydet(e, liveKey + id, paint);
            e.zefKaynak = name;
            added = true;
          }
          // The open card shows the record it was drawn from: a new one draws it again.
          var shown = st.card && e.id === shownId;
          place(e, r, id, lat, lon, alt);
          e.zefHeardAt = Date.now();
          var restyled = Z.staleLook(e, false);
          if (shown) {
            var text = JSON.stringify(r);
            if (restyled || e.zefCardText !== text) st.card(e, true);
            e.zefCardText = text;
          }
        });
        ds.entities.values.slice().forEach(function (e) {
          if (seen[e.zefId]) return;
          // Its open card says so rather than freeze.
          Z.cardLost(e, e.zefHeardAt);
          ds.entities.remove(e);
        });
      } finally {
        ds.entities.resumeEvents();
      }
      // Through the property: the layer panel wraps it to keep its hidden classes applied.
      st.apply();
      if (added) setTimeout(Z.redraw, 300);
      return ds.entities.values.length;
    };
    // The layer gone (its feed stopped, or a user without it took the window):
    // an open card of its records says its track was lost rather than freeze.
    st.clear = function () {
      ds.entities.values.forEach(function (e) { Z.cardLost(e, e.zefHeardAt); });
      ds.entities.removeAll(); Z.redraw(); Z.collectSoon(); return 0;
    };
    st.apply = function () {
      ds.entities.values.forEach(function (e) {
        var show = !st.filter || st.filter.has(e.zefId);
        if (e.show !== show) e.show = show;
      });
      viewer.scene.requestRender();
    };
    st.setFilter = function (ids) {
      st.filter = ids ? new Set(ids.map(Z.text)) : null;
      st.apply();
      return st.filter ? st.filter.size : -1;
    };
    st.flyTo = function (id, extra) { return Z.flyOnto(ds, prefix + Z.text(id), extra); };
    st.place = place;
    st.repaint = function () {
      ds.entities.suspendEvents();
      try {
        ds.entities.values.forEach(function (e) { paint(e, lookOf(liveKey + e.zefId)); });
      } finally {
        ds.entities.resumeEvents();
      }
      viewer.scene.requestRender();
      return ds.entities.values.length;
    };
    return st;
  }

  Z.fr24 = trackLayer('fr24', 'fr24_', 'fr24:', 'plane', '#ffffff', 'alt_m');
  Z.ais = trackLayer('ais', 'ais_', 'ais:', 'ship', '#00ffff', 'alt');
  // `again`: the open card redrawn for its record, not opened by the user.
  Z.fr24.card = function (e) { flightCard(e.zefId); };
  Z.ais.card = function (e, again) { Z.cardFor(e, again); };

  Z.api.updateFR24Flights = function (text) {
    var list = parsed(text);
    if (!Array.isArray(list)) return -1;
    list = Z.drawable.tracks('flight', list, 'alt_m');
    return Z.fr24.update(list);
  };
  Z.api.clearFR24Flights = function () { return Z.fr24.clear(); };
  // Rings and marks go; the aircraft stay.
  Z.api.clearFR24LiveDetections = function () {
    Z.fr24.ds.entities.values.forEach(function (e) {
      if (!e.zefRecord) return;
      var r = Object.assign({}, e.zefRecord, { is_analyzed: false });
      delete r.live_det;
      var p = e.zefPos ? e.zefPos.split(',').map(Number) : [0, 0, 0];
      Z.fr24.place(e, r, e.zefId, p[0], p[1], p[2]);
    });
    Z.redraw();
    return true;
  };
  Z.api.toggleFR24Layer = function (on) {
    Z.fr24.ds.show = on === true || on === 1 || on === 'true';
    Z.redraw();
    return Z.fr24.ds.show;
  };
  Z.api.updateAISVessels = function (text) {
    var list = parsed(text);
    if (!Array.isArray(list)) return -1;
    list = Z.drawable.tracks('vessel', list, 'alt');
    return Z.ais.update(list);
  };
  Z.api.clearAISVessels = function () { return Z.ais.clear(); };

  Z.api.filterAISVessels = function (text) { return Z.ais.setFilter(text === null ? null : Z.parseList(text) || []); };
  Z.api.filterFR24Flights = function (text) { return Z.fr24.setFilter(text === null ? null : Z.parseList(text) || []); };
  // The vessel under its live key, else the one whose MMSI it is: the camera
  // onto it and its card open; false (nothing moved) when the page has no such vessel.
  Z.api.flyToAISVessel = function (id) {
    var key = Z.text(id);
    var e = Z.ais.ds.entities.getById('ais_' + key);
    if (!e) {
      e = Z.ais.ds.entities.values.filter(function (v) {
        return v.zefRecord && v.zefRecord.mmsi !== undefined && Z.text(v.zefRecord.mmsi) === key;
      })[0];
    }
    if (!e || !Z.ais.flyTo(e.zefId, 4000)) return false;
    Z.cardFor(e);
    return true;
  };

  // A click on an aircraft opens its card with the live-analysis switch.
  function flightCard(id) {
    var e = Z.fr24.ds.entities.getById('fr24_' + id);
    if (!e) return false;
    var r = e.zefRecord || {};
    var rows = [];
    ['callsign', 'id', 'registration', 'aircraft_type', 'origin', 'destination', 'lat', 'lon', 'alt_m', 'irtifa_etiketi',
      'speed_kmh', 'heading'].forEach(function (k) {
      if (r[k] !== undefined && r[k] !== null && r[k] !== '') rows.push([k, r[k]]);
    });
    var on = r.is_analyzed === true;
    if (on) rows.push(Z.liveAnalysisRow(r.live_det, r.live_note));
    if (e.zefStale) rows.push(Z.staleRow(Z.fr24.clock.silentSeconds()));
    Z.showCard(Z.text(r.callsign || '').trim() || id, rows, 'fr24_' + id, [{
      label: on ? 'Stop live analysis' : 'Start live analysis',
      run: function () { Z.call('toggleFR24LiveAnalysis', id); }
    }]);
    Z.countSilence('fr24_' + id, Z.fr24.clock.silentSeconds);
    return true;
  }
  ZEF.fr24KartiGoster = function (id) { return flightCard(Z.text(id)); };
  Z.onGesture('click', 'flight', Z.PRIORITY.FLIGHT, function (ctx) {
    var e = ctx.entity();
    if (!e || e.zefKind !== 'fr24') return false;
    flightCard(e.zefId);
    Z.select(e);
    return true;
  });

  // ---- OpenAIP: one source per resource, rebuilt or appended in chunks ----

  var PALETTE = ['#e74c3c', '#3498db', '#9b59b6', '#e67e22', '#1abc9c', '#f1c40f', '#95a5a6', '#2ecc71'];
  function catColour(cat) {
    var s = Z.text(cat), h = 0;
    for (var i = 0; i < s.length; i++) h = (h * 31 + s.charCodeAt(i)) >>> 0;
    return C.Color.fromCssColorString(PALETTE[h % PALETTE.length]);
  }
  function ringPositions(ring) {
    if (!Array.isArray(ring)) return null;
    var flat = [];
    for (var i = 0; i < ring.length; i++) {
      var p = ring[i];
      var lon = Array.isArray(p) ? finite(p[0]) : null, lat = Array.isArray(p) ? finite(p[1]) : null;
      if (lon === null || lat === null) return null;
      flat.push(lon, lat);
    }
    return flat.length >= 6 ? C.Cartesian3.fromDegreesArray(flat) : null;
  }
  function airspaceSource(res) {
    var name = 'openaip_' + res;
    var found = viewer.dataSources.getByName(name);
    if (found.length) return found[0];
    var ds = new C.CustomDataSource(name);
    viewer.dataSources.add(ds);
    return ds;
  }
  // An airspace or airport in its identity's colour, else its category's.
  function aipPaint(e, look) {
    var c = look ? look.renkC : e.zefAutoRenk;
    if (e.polygon) e.polygon.material = c.withAlpha(0.15);
    if (e.polyline) e.polyline.material = c;
    if (e.point) e.point.color = c;
    if (e.label) { e.label.fillColor = c; e.label.text = lettered(Z.shown(e.name), look); }
  }
  function aipBind(e, key, colour) {
    e.zefAutoRenk = colour;
    if (!ZEF.APP6) return;
    ZEF.APP6.kaydet(e, key, aipPaint);
    var look = lookOf(key);
    if (look) aipPaint(e, look);
  }
  function addFeature(ds, res, f, n) {
    if (!isMap(f)) return false;
    var p = isMap(f.properties) ? f.properties : {};
    var g = isMap(f.geometry) ? f.geometry : {};
    var rid = p._id !== undefined && p._id !== null ? Z.text(p._id) : 'n' + n;
    var tags = { zefKind: 'openaip', zefKaynak: res, zefKat: Z.text(p._kat), zefId: rid, zefRecord: f };
    var name = Z.text(p.name || '');
    var colour = catColour(p._kat);
    var e = null;
    if (g.type === 'Polygon' || g.type === 'MultiPolygon') {
      // Each polygon: its outer ring, then its holes.
      var polys = g.type === 'Polygon' ? [g.coordinates] : (Array.isArray(g.coordinates) ? g.coordinates : []);
      var limits = [p._alt_limit, p._ust_limit].filter(function (x) { return x !== undefined && x !== null && x !== ''; });
      for (var i = 0; i < polys.length; i++) {
        var rings = Array.isArray(polys[i]) ? polys[i] : [];
        var pos = ringPositions(rings[0]);
        var pid = 'openaip:' + res + ':' + rid + (i ? ':' + i : '');
        // A repeated id in one resource would throw and lose the rest of the chunk: the first stays.
        if (!pos || ds.entities.getById(pid)) continue;
        var holes = rings.slice(1).map(ringPositions).filter(function (h) { return !!h; });
        e = ds.entities.add({
          id: pid,
          name: name,
          description: limits.length ? Z.text(limits.join(' – ')) : undefined,
          // On the ground: at 0 m it lies under the terrain. A ground polygon has no
          // outline of its own; its edge is a ring clamped to the ground.
          polygon: { hierarchy: new C.PolygonHierarchy(pos, holes.map(function (h) { return new C.PolygonHierarchy(h); })),
            material: colour.withAlpha(0.15) },
          polyline: { positions: pos.concat([pos[0]]), width: 1.5, clampToGround: true, material: colour }
        });
        Object.assign(e, tags);
        aipBind(e, 'openaip:' + res + ':' + rid, colour);
        // A hole's edge is drawn as the outer one is.
        holes.forEach(function (h, j) {
          var edge = ds.entities.add({ id: pid + ':hole' + (j + 1), name: name,
            polyline: { positions: h.concat([h[0]]), width: 1.5, clampToGround: true, material: colour } });
          Object.assign(edge, tags);
          aipBind(edge, 'openaip:' + res + ':' + rid, colour);
        });
      }
      return !!e;
    }
    var c = g.type === 'Point' && Array.isArray(g.coordinates) ? g.coordinates : null;
    var lon = c ? finite(c[0]) : null, lat = c ? finite(c[1]) : null;
    if (lon === null || lat === null || ds.entities.getById('openaip:' + res + ':' + rid)) return false;
    e = ds.entities.add({
      id: 'openaip:' + res + ':' + rid,
      name: name,
      position: C.Cartesian3.fromDegrees(lon, lat, 0),
      point: { pixelSize: res === 'airports' ? 7 : 5, color: colour, outlineColor: C.Color.BLACK, outlineWidth: 1,
        heightReference: C.HeightReference.CLAMP_TO_GROUND },
      label: { text: Z.shown(name), font: '10px sans-serif', pixelOffset: new C.Cartesian2(0, -12), fillColor: colour,
        heightReference: C.HeightReference.CLAMP_TO_GROUND,
        distanceDisplayCondition: new C.DistanceDisplayCondition(0, 400000) }
    });
    Object.assign(e, tags);
    aipBind(e, 'openaip:' + res + ':' + rid, colour);
    return true;
  }
  var airspaceCount = Object.create(null);
  // append false (or absent): the resource starts afresh; true: the chunk is added.
  Z.api.updateOpenAIPEntities = function (res, text, append) {
    res = Z.text(res);
    var list = parsed(text);
    if (!Array.isArray(list)) return -1;
    var ds = airspaceSource(res);
    ds.entities.suspendEvents();
    try {
      if (append !== true) { ds.entities.removeAll(); airspaceCount[res] = 0; Z.collectSoon(); }
      var n = airspaceCount[res] || 0;
      list.forEach(function (f) { if (addFeature(ds, res, f, n)) n++; });
      airspaceCount[res] = n;
    } finally {
      ds.entities.resumeEvents();
    }
    Z.redraw();
    return airspaceCount[res];
  };

  // ---- satellites: one source, each orbit class kept by id across chunks ----

  var satDs = Z.source('satellites');
  var S = Z.sat = { ds: satDs, filter: null, classes: Object.create(null) };
  var SAT_BASE = '#c080ff';
  function satPlace(e, r, id, cls, lat, lon, altM) {
    var key = lat + ',' + lon + ',' + altM;
    if (e.zefPos !== key) { e.position = C.Cartesian3.fromDegrees(lon, lat, altM); e.zefPos = key; }
    satPaint(e, lookOf('sat:' + id));
    e.zefSinif = cls;
    e.zefTakim = r.takim !== undefined && r.takim !== null ? Z.text(r.takim) : '';
    e.zefRecord = r;
  }
  // A satellite is a point in its identity's colour, or its APP-6D symbol.
  function satPaint(e, look) {
    var colour = look ? look.renk : SAT_BASE;
    if (e.zefColour !== colour) { e.point.color = C.Color.fromCssColorString(colour); e.zefColour = colour; }
    var img = Z.app6 && ZEF.APP6 ? ZEF.APP6.simge('satellite', look, null) : null;
    if (e.zefImg === img) return;
    e.zefImg = img;
    if (img) {
      e.billboard = { image: img, scale: 0.8, pixelOffset: ZEF.APP6.kayma(img), verticalOrigin: C.VerticalOrigin.CENTER };
      e.point.show = false;
    } else {
      e.billboard = undefined;
      e.point.show = true;
    }
  }
  function satAdd(r, cls, seen) {
    if (!hasId(r)) return;
    var lat = finite(r.lat), lon = finite(r.lon);
    if (lat === null || lon === null) return;
    var km = finite(r.alt);
    var altM = km !== null ? km * 1000 : finite(r.alt_m);
    if (altM === null) altM = 0;
    var id = Z.text(r.id);
    var c = cls || Z.text(r.orbit || r.orbit_class || '').toLowerCase();
    seen[id] = c;
    var e = satDs.entities.getById('sat_' + id);
    if (!e) {
      e = satDs.entities.add({ id: 'sat_' + id, point: { pixelSize: 5, color: C.Color.fromCssColorString(SAT_BASE),
        outlineColor: C.Color.BLACK, outlineWidth: 1 } });
      e.zefKind = 'satellite';
      e.zefId = id;
      e.zefCanli = 'sat:' + id;
      if (ZEF.APP6) ZEF.APP6.kaydet(e, 'sat:' + id, satPaint);
    }
    satPlace(e, r, id, c, lat, lon, altM);
  }
  // Entities of the class (every class when cls is null) not in `seen` go.
  function satPrune(cls, seen) {
    satDs.entities.values.slice().forEach(function (e) {
      if (cls !== null && e.zefSinif !== cls) return;
      if (seen[e.zefId] === undefined) satDs.entities.remove(e);
    });
  }
  // (class, JSON text, append, total): a class's set comes in chunks of the
  // same total; the class is complete, and its vanished satellites removed,
  // once that many have arrived. A bare list replaces every class.
  Z.api.updateSatellites = function (cls, text, append, total) {
    var bare = Array.isArray(cls);
    var list = bare ? cls : parsed(text);
    if (!Array.isArray(list)) return -1;
    list = Z.drawable.tracks('satellite', list, 'alt', Z.drawable.MAX_FLIGHT_M, 1000);
    satDs.entities.suspendEvents();
    try {
      if (bare) {
        var seenAll = Object.create(null);
        list.forEach(function (r) { satAdd(r, null, seenAll); });
        satPrune(null, seenAll);
        S.classes = Object.create(null);
      } else {
        cls = Z.text(cls).toLowerCase();
        var st = S.classes[cls];
        if (append !== true || !st) st = S.classes[cls] = { seen: Object.create(null), got: 0 };
        list.forEach(function (r) { satAdd(r, cls, st.seen); });
        st.got += list.length;
        var want = finite(total);
        if (want === null || st.got >= want) satPrune(cls, st.seen);
      }
    } finally {
      satDs.entities.resumeEvents();
    }
    S.apply();
    return satDs.entities.values.length;
  };
  Z.api.clearSatellites = function () {
    satDs.entities.removeAll();
    S.classes = Object.create(null);
    if (Z.orbit) { viewer.entities.remove(Z.orbit); Z.orbit = null; }
    Z.redraw();
    Z.collectSoon();
    return 0;
  };
  S.repaint = function () {
    satDs.entities.suspendEvents();
    try {
      satDs.entities.values.forEach(function (e) { satPaint(e, lookOf('sat:' + e.zefId)); });
    } finally {
      satDs.entities.resumeEvents();
    }
    viewer.scene.requestRender();
    return satDs.entities.values.length;
  };
  // A symbology switch paints every live track again.
  var restyleScene = Z.restyle;
  Z.restyle = function () {
    if (restyleScene) restyleScene();
    Z.fr24.repaint();
    Z.ais.repaint();
    S.repaint();
  };
  Z.redrawLabels = Z.restyle;
  S.apply = function () {
    satDs.entities.values.forEach(function (e) {
      var show = !S.filter || S.filter.has(e.zefId);
      if (e.show !== show) e.show = show;
    });
    viewer.scene.requestRender();
  };
  S.setFilter = function (ids) {
    S.filter = ids ? new Set(ids.map(Z.text)) : null;
    S.apply();
    return S.filter ? S.filter.size : -1;
  };
  Z.api.filterSatellitesOnMap = function (text) { return S.setFilter(text === null ? null : Z.parseList(text) || []); };

  Z.api.flyToSatellite = function (norad, lat, lon, altKm) {
    var h = Math.max(Z.num(altKm, 500) * 1000 * 2.5, 1500000);
    viewer.camera.flyTo({ destination: C.Cartesian3.fromDegrees(Z.num(lon), Z.num(lat), h),
      orientation: { heading: 0, pitch: C.Math.toRadians(-90), roll: 0 }, duration: 1.5 });
    return true;
  };
  Z.highlighted = null;
  Z.api.highlightSatellite = function (norad) {
    if (Z.highlighted && Z.highlighted.point) {
      Z.highlighted.point.pixelSize = 5;
      Z.highlighted.point.color = C.Color.fromCssColorString(Z.highlighted.zefColour || SAT_BASE);
    }
    if (Z.highlighted && Z.highlighted.billboard) Z.highlighted.billboard.scale = 0.8;
    var e = satDs.entities.getById('sat_' + Z.text(norad));
    Z.highlighted = e || null;
    if (e && e.point) { e.point.pixelSize = 12; e.point.color = C.Color.YELLOW; }
    if (e && e.billboard) e.billboard.scale = 1.4;
    Z.redraw();
    return !!e;
  };
  Z.api.showSatelliteInfoCard = function (norad) {
    var e = satDs.entities.getById('sat_' + Z.text(norad));
    var r = (e && e.zefRecord) || { id: norad };
    var rows = [['NORAD', norad]];
    ['name', 'orbit', 'takim', 'lat', 'lon', 'alt', 'speed', 'incl', 'period', 'ecc', 'intl'].forEach(function (k) {
      if (r[k] !== undefined && r[k] !== null && r[k] !== '') rows.push([k === 'alt' ? 'alt (km)' : k, r[k]]);
    });
    Z.showCard(r.name || ('NORAD ' + Z.text(norad)), rows, 'sat_' + Z.text(norad), []);
    return !!e;
  };
  // {norad_id, name, orbit_class, period_min, points: [{lat, lon, alt (km)}]}, as JSON text.
  Z.orbit = null;
  Z.api.showSatelliteOrbit = function (text) {
    var path = parsed(text);
    if (Z.orbit) { viewer.entities.remove(Z.orbit); Z.orbit = null; }
    var pts = isMap(path) && Array.isArray(path.points) ? path.points : [];
    var flat = [];
    pts.forEach(function (p) {
      var lat = isMap(p) ? finite(p.lat) : null, lon = isMap(p) ? finite(p.lon) : null;
      if (lat === null || lon === null) return;
      var a = finite(p.alt);
      flat.push(C.Cartesian3.fromDegrees(lon, lat, (a === null ? 0 : a) * 1000));
    });
    if (flat.length < 2) { Z.redraw(); return false; }
    Z.orbit = viewer.entities.add({ id: 'sat_orbit_' + Z.text(path.norad_id),
      polyline: { positions: flat, width: 2, material: C.Color.VIOLET.withAlpha(0.8) } });
    Z.redraw();
    return true;
  };
});
