// Live pictures: ASTERIX tracks, their filter, fly-to and route preview.
window.__ZEF.withViewer(function (Z, C, viewer) {
  'use strict';

  // ---- stale pictures ----
  // A feed that sends nothing for a few of its own periods (measured between the
  // lists that come) is drawn as stale until its next list or until it is
  // dropped: an outage must not look like a quiet sky.
  var STALE_PERIODS = 3, STALE_FLOOR_MS = 4000, STALE_ALPHA = 0.4;
  var DIM = C.Color.WHITE.withAlpha(STALE_ALPHA);
  var clocks = [];
  Z.STALE_ALPHA = STALE_ALPHA;
  Z.liveClock = function (restyle) {
    var clk = { last: 0, period: 0, stale: false };
    clk.heard = function () {
      var now = Date.now();
      var gap = now - clk.last;
      // A list sent again at once (an identity repaint, say) says nothing of the feed's period.
      if (clk.last && gap > 250) clk.period = clk.period ? 0.7 * clk.period + 0.3 * gap : gap;
      clk.last = now;
      clk.stale = false;
    };
    clk.limit = function () { return Math.max(STALE_FLOOR_MS, STALE_PERIODS * clk.period); };
    clk.silentSeconds = function () { return clk.last ? (Date.now() - clk.last) / 1000 : 0; };
    clk.tick = function (now) {
      var s = !!clk.last && clk.period > 0 && now - clk.last > clk.limit();
      if (s === clk.stale) return;
      clk.stale = s;
      restyle();
    };
    clocks.push(clk);
    return clk;
  };
  // The stale look: the symbol and its label faded. True when it changed.
  Z.staleLook = function (e, stale) {
    stale = !!stale;
    if (e.zefStale === stale) return false;
    e.zefStale = stale;
    if (e.billboard) e.billboard.color = stale ? DIM : C.Color.WHITE;
    if (e.label && e.label.fillColor) {
      var c = e.label.fillColor.getValue(viewer.clock.currentTime);
      if (c) e.label.fillColor = c.withAlpha(stale ? STALE_ALPHA : 1);
    }
    return true;
  };
  // A label colour as the entity's stale state wants it.
  Z.staleColour = function (e, colour) { return e.zefStale ? colour.withAlpha(STALE_ALPHA) : colour; };
  var STALE_TEXT = 'Stale: no update for ', LOST_TEXT = 'Track lost: no update for ';
  function silenceText(prefix, seconds) { return prefix + Math.round(Math.max(0, seconds)) + ' s'; }
  Z.staleRow = function (seconds) { return ['Status', silenceText(STALE_TEXT, seconds)]; };
  // The live analysis row of a track's card: the detection, else what the last
  // run said (it found nothing, could not run, failed), else that none has ended yet.
  Z.liveAnalysisRow = function (det, note) {
    var d = det && typeof det === 'object' && !Array.isArray(det) ? det : null;
    if (d) return ['Live analysis', 'SNR ' + Z.text(d.snr) + ' dB' + (d.radar_name ? ' — ' + Z.text(d.radar_name) : '')];
    var n = Z.text(note === undefined || note === null ? '' : note).trim();
    return ['Live analysis', n || 'waiting…'];
  };
  // The entity id of the card on screen, or null.
  Z.cardEntityId = function () {
    var card = document.getElementById('zefInfoCard');
    return card && !card.hidden ? card.dataset.entityId : null;
  };
  // The card on screen is this entity's.
  Z.cardShows = function (e) { return Z.cardEntityId() === Z.text(e.id); };

  // The open card's silence counts up each second: only that one cell's text is
  // written, never the card or the scene, so an idle window stays cheap.
  var counting = null;
  function silenceCell() {
    var body = document.getElementById('zefInfoBody');
    var rows = body ? body.rows : [];
    for (var i = 0; i < rows.length; i++) {
      var cell = rows[i].cells[1];
      if (!cell) continue;
      var t = cell.textContent;
      if (t.indexOf(STALE_TEXT) === 0) return { cell: cell, prefix: STALE_TEXT };
      if (t.indexOf(LOST_TEXT) === 0) return { cell: cell, prefix: LOST_TEXT };
    }
    return null;
  }
  // Called after a track's card is drawn: `seconds` gives the track's silence now.
  // A card without a silence row stops the count.
  Z.countSilence = function (entityId, seconds) {
    var found = silenceCell();
    counting = found ? { id: Z.text(entityId), cell: found.cell, prefix: found.prefix, seconds: seconds } : null;
  };
  function countTick() {
    var c = counting;
    if (!c) return;
    var card = document.getElementById('zefInfoCard');
    if (!card || card.hidden || card.dataset.entityId !== c.id || !c.cell.isConnected) { counting = null; return; }
    var t = silenceText(c.prefix, c.seconds());
    if (c.cell.textContent !== t) c.cell.textContent = t;
  }
  // A track that goes while its card is open: the card keeps its last values,
  // loses its actions (there is nothing left to act on) and says the track was
  // lost, counting on from when it was last heard. True when the card was its.
  Z.cardLost = function (e, silentSince) {
    if (!Z.cardShows(e)) return false;
    var rows = [];
    var body = document.getElementById('zefInfoBody');
    Array.prototype.forEach.call(body ? body.rows : [], function (tr) {
      var a = tr.cells[0], b = tr.cells[1];
      if (!a || !b) return;
      var t = b.textContent;
      if (t.indexOf(STALE_TEXT) === 0 || t.indexOf(LOST_TEXT) === 0) return;
      rows.push([a.textContent, t]);
    });
    var since = typeof silentSince === 'number' && isFinite(silentSince) ? silentSince : Date.now();
    var seconds = function () { return (Date.now() - since) / 1000; };
    rows.push(['Status', silenceText(LOST_TEXT, seconds())]);
    Z.showCard(document.getElementById('zefInfoTitle').textContent, rows, e.id, []);
    Z.countSilence(e.id, seconds);
    return true;
  };

  // ---- one aircraft across its tracks ----
  // What tells one aircraft from another across its tracks: a category switch
  // (CAT048 to CAT062) renames the track, not the aircraft. Its address, else
  // its call sign (one that is only the track's id says nothing), else a Mode
  // 3/A code where one aircraft can be at both places: heard at once, one place
  // (two sensors' tracks of it differ by a little; one sensor's two tracks at
  // once are two aircraft); heard apart, the way it can fly and climb in
  // between, never past 10 NM. A code many squawk at once (7000) joins the same
  // way, only with both times known. The window's terrain warning, its follow
  // of a live analysis and its receiver ask the same rule (utils/msaw.cpp); the
  // zone alert and a track's card here ask this one.
  var SHARED_CODES = { '0000': 1, '1000': 1, '1200': 1, '2000': 1, '7000': 1, '7500': 1, '7600': 1, '7700': 1 };
  var CODE_SAME_PLACE_NM = 1, CODE_KT = 600, CODE_FAR_NM = 10, CODE_SAME_FT = 1000, CODE_CLIMB_FT_S = 100;
  var FT = 0.3048;
  function degrees(v) {
    var n = typeof v === 'string' && v.trim() !== '' ? Number(v) : v;
    return typeof n === 'number' && isFinite(n) ? n : null;
  }
  // The height a track is heard at, in feet: the displayed MSL altitude, else
  // alt_m (0 without a flight level is no altitude).
  function heardFt(r) {
    var ft = degrees(r.irtifa_msl_ft);
    if (ft !== null) return ft;
    var m = degrees(r.alt_m);
    if (m === null || (m === 0 && !Z.text(r.flight_level))) return null;
    return m / FT;
  }
  // The sensor of an ASTERIX track id: its category, SAC and SIC.
  function sourceOf(id) {
    if (!/^C(21|48|62)_/.test(id)) return '';
    var last = id.lastIndexOf('_');
    return last > 3 ? id.substring(0, last) : '';
  }
  // Who a track is, where and when (`at`, seconds) it was heard.
  Z.aircraftOf = function (r, id, lat, lon, at) {
    var own = Z.text(id).trim().toUpperCase();
    var addr = Z.text(r.icao_addr).trim().toUpperCase();
    var code = Z.text(r.mod3a).trim();
    var call = Z.text(r.callsign).trim().toUpperCase();
    var octal = /^[0-7]{4}$/.test(code);
    return { addr: addr, code: octal && !SHARED_CODES[code] ? code : '', shared: octal && SHARED_CODES[code] ? code : '',
             call: call === own ? '' : call, source: sourceOf(own), lat: degrees(lat), lon: degrees(lon),
             ft: heardFt(r), at: degrees(at) };
  };
  function nmBetween(a, b) {
    var d = Math.PI / 180, p1 = a.lat * d, p2 = b.lat * d;
    var h = Math.pow(Math.sin((p2 - p1) / 2), 2) +
            Math.cos(p1) * Math.cos(p2) * Math.pow(Math.sin((b.lon - a.lon) * d / 2), 2);
    return 2 * Z.EARTH_RADIUS_M * Math.asin(Math.min(1, Math.sqrt(h))) / 1852;
  }
  // `aNow`, when given, is where a's track is heard now (the marks are a's).
  Z.sameAircraft = function (a, b, aNow) {
    if (a.addr && b.addr) return a.addr === b.addr;
    if (a.call && b.call) return a.call === b.call;
    var p = aNow ? aNow() : a;
    var known = p.at !== null && b.at !== null, shared = !a.code && !b.code;
    if (shared) {
      if (!a.shared || a.shared !== b.shared || !known) return false;
    } else if (a.code !== b.code) return false;
    if (p.lat === null || p.lon === null || b.lat === null || b.lon === null) return false;
    var dt = known ? Math.abs(p.at - b.at) : null;
    // Heard at once: one sensor's two tracks are two aircraft; on a code many
    // squawk, only two sensors known apart can be one.
    if (dt === 0 && p.source && p.source === b.source) return false;
    if (dt === 0 && shared && (!p.source || !b.source)) return false;
    var reach = known ? Math.min(CODE_FAR_NM, CODE_SAME_PLACE_NM + CODE_KT * dt / 3600) : CODE_FAR_NM;
    if (!(nmBetween(p, b) <= reach)) return false;
    return !known || p.ft === null || b.ft === null || Math.abs(p.ft - b.ft) <= CODE_SAME_FT + CODE_CLIMB_FT_S * dt;
  };
  // `gone`: the vanished track's last record, silent `silentSeconds`; `tracks`:
  // [{id, r}] of the picture now. The id of the nearest track of its aircraft, or null.
  Z.trackAfter = function (gone, goneId, silentSeconds, tracks) {
    if (!gone || typeof gone !== 'object') return null;
    var now = Date.now() / 1000;
    var quiet = typeof silentSeconds === 'number' && isFinite(silentSeconds) ? Math.max(0, silentSeconds) : 0;
    var was = Z.aircraftOf(gone, goneId, gone.lat, gone.lon, now - quiet);
    if (was.lat === null || was.lon === null) return null;
    var best = null, bestNm = Infinity;
    (tracks || []).forEach(function (t) {
      var id = Z.text(t.id), r = t.r;
      if (id === Z.text(goneId) || !r || typeof r !== 'object') return;
      var silent = degrees(r.stale_s);
      var w = Z.aircraftOf(r, id, r.lat, r.lon, now - Math.max(0, silent || 0));
      if (w.lat === null || w.lon === null || !Z.sameAircraft(was, w)) return;
      var d = nmBetween(was, w);
      if (d < bestNm) { best = id; bestNm = d; }
    });
    return best;
  };

  setInterval(function () {
    var now = Date.now();
    clocks.forEach(function (c) { try { c.tick(now); } catch (err) { console.error(err); } });
    try { countTick(); } catch (err) { console.error(err); }
  }, 1000);

  function layer(name, prefix, color, altKey) {
    var ds = Z.source(name);
    var st = { ds: ds, filter: null };
    st.update = function (list) {
      ds.entities.removeAll();
      (Z.drawable.tracks(name, list, altKey) || []).forEach(function (r) {
        var id = Z.text(r.id);
        var e = ds.entities.add({
          id: prefix + id,
          position: C.Cartesian3.fromDegrees(Z.num(r.lon), Z.num(r.lat), Z.num(r[altKey], 0)),
          point: { pixelSize: 7, color: color, outlineColor: C.Color.BLACK, outlineWidth: 1 },
          label: {
            text: Z.shown(r.callsign || r.name || id), font: '11px sans-serif', pixelOffset: new C.Cartesian2(0, -14),
            fillColor: color, showBackground: true, backgroundColor: C.Color.BLACK.withAlpha(0.5)
          }
        });
        e.zefKind = name; e.zefId = id; e.zefRecord = r;
      });
      st.apply();
      return ds.entities.values.length;
    };
    st.apply = function () {
      ds.entities.values.forEach(function (e) {
        e.show = !st.filter || st.filter.has(e.zefId);
      });
      viewer.scene.requestRender();
    };
    st.setFilter = function (ids) {
      st.filter = ids ? new Set(ids.map(Z.text)) : null;
      st.apply();
      return st.filter ? st.filter.size : -1;
    };
    st.flyTo = function (id, extra) { return Z.flyOnto(ds, prefix + Z.text(id), extra); };
    return st;
  }

  Z.asterix = layer('asterix', 'asterix_', C.Color.YELLOW, 'alt_m');

  Z.api.updateAsterixTargets = function (list) { return Z.asterix.update(list); };

  // A filter arrives as the JSON text of an id array, or null for all.
  Z.api.filterAsterixTargets = function (text) { return Z.asterix.setFilter(text === null ? null : Z.parseList(text) || []); };

  Z.api.flyToAsterixTarget = function (id) { return Z.asterix.flyTo(id, 8000); };

  // The flight form's waypoints (alt_m in metres; a blank altitude lies on the ground).
  Z.asterixPreview = null;
  Z.api.showAsterixRoutePreview = function (points) {
    window.clearAsterixRoutePreview();
    if (!Array.isArray(points) || points.length < 2) return false;
    var line = Z.drawable.positions('asterix flight', { name: 'route preview' }, points.map(function (p) {
      return p && typeof p === 'object' ? { lat: p.lat, lon: p.lon, alt: p.alt_m != null ? p.alt_m : p.alt } : {};
    }), 'alt', 'route');
    if (!line) return false;
    Z.asterixPreview = viewer.entities.add({
      polyline: { positions: line,
        width: 2, material: new C.PolylineDashMaterialProperty({ color: C.Color.YELLOW }) }
    });
    Z.redraw();
    return true;
  };
  Z.api.clearAsterixRoutePreview = function () {
    if (Z.asterixPreview) viewer.entities.remove(Z.asterixPreview);
    Z.asterixPreview = null;
    Z.redraw();
    return true;
  };
});
