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
  // A category switch (CAT048 to CAT062) gives an aircraft a new track. The
  // track that carries on a vanished one is the same aircraft by what tells it
  // (its address, else its call sign, else a Mode 3/A code of its own) and is
  // within the reach of where the vanished track was last heard: a track far
  // away that squawks the same code is another aircraft. The window follows a
  // live analysis by the same gate (live_feeds_analysis.cpp).
  var SHARED_CODES = { '0000': 1, '1000': 1, '1200': 1, '2000': 1, '7000': 1, '7500': 1, '7600': 1, '7700': 1 };
  var REACH_FLOOR_M = 5000, REACH_SPEED_MPS = 600, REACH_GAP_S = 2;
  function who(r, id) {
    var addr = Z.text(r.icao_addr).trim().toUpperCase();
    var code = Z.text(r.mod3a).trim();
    var call = Z.text(r.callsign).trim().toUpperCase();
    return { addr: addr, code: /^[0-7]{4}$/.test(code) && !SHARED_CODES[code] ? code : '',
             call: call === Z.text(id).toUpperCase() ? '' : call };
  }
  function sameAircraft(a, b) {
    if (a.addr && b.addr) return a.addr === b.addr;
    if (a.call && b.call) return a.call === b.call;
    return !!a.code && a.code === b.code;
  }
  function degrees(v) {
    var n = typeof v === 'string' && v.trim() !== '' ? Number(v) : v;
    return typeof n === 'number' && isFinite(n) ? n : null;
  }
  function metresBetween(lat1, lon1, lat2, lon2) {
    var rad = Math.PI / 180, dlat = (lat2 - lat1) * rad, dlon = (lon2 - lon1) * rad;
    var h = Math.sin(dlat / 2) * Math.sin(dlat / 2) +
      Math.cos(lat1 * rad) * Math.cos(lat2 * rad) * Math.sin(dlon / 2) * Math.sin(dlon / 2);
    return 2 * 6371000 * Math.asin(Math.min(1, Math.sqrt(h)));
  }
  // `gone`: the vanished track's last record, silent `silentSeconds`; `tracks`:
  // [{id, r}] of the picture now. The id of the track that carries it on, or null.
  Z.trackAfter = function (gone, goneId, silentSeconds, tracks) {
    if (!gone || typeof gone !== 'object') return null;
    var lat = degrees(gone.lat), lon = degrees(gone.lon);
    if (lat === null || lon === null) return null;
    var was = who(gone, Z.text(goneId));
    var quiet = typeof silentSeconds === 'number' && isFinite(silentSeconds) ? Math.max(0, silentSeconds) : 0;
    var reach = REACH_FLOOR_M + REACH_SPEED_MPS * (quiet + REACH_GAP_S);
    var best = null, bestM = Infinity;
    (tracks || []).forEach(function (t) {
      var id = Z.text(t.id), r = t.r;
      if (id === Z.text(goneId) || !r || typeof r !== 'object') return;
      var la = degrees(r.lat), lo = degrees(r.lon);
      if (la === null || lo === null || !sameAircraft(was, who(r, id))) return;
      var m = metresBetween(lat, lon, la, lo);
      if (m <= reach && m < bestM) { best = id; bestM = m; }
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
