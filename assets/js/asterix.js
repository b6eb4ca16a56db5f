// ASTERIX tracks: each track's entity kept by id and updated in place (symbol
// turned by heading, or the APP-6D symbol with its direction, callsign and
// altitude label, identity look, the live
// analysis ring and detection mark), its info card with the RCS choice and
// the live-analysis toggle, and the analysis results the window sends.
window.__ZEF.withViewer(function (Z, C, viewer) {
  'use strict';
  var ZEF = window.ZEF;

  var ds = Z.source('asterix');
  var PREFIX = 'asterix_';
  var COLOURS = { friend: '#40c8ff', hostile: '#ff4040', neutral: '#40ff60', unknown: '#ffff40', none: '#ffd000' };
  // The identities' own colours, so a track looks like every other object of its identity.
  if (ZEF.APP6 && ZEF.APP6.RENK) Object.assign(COLOURS, ZEF.APP6.RENK);

  function finite(v) {
    var n = typeof v === 'string' && v.trim() !== '' ? Number(v) : v;
    return typeof n === 'number' && isFinite(n) ? n : null;
  }
  // The identity digit of the track's assigned code, else its Mode 5 reply.
  function identity(r, look) {
    if (look) return look.tur;
    var m = Z.text(r.mod5);
    if (m === '1' || m === 'true') return 'friend';
    if (m === '0') return 'unknown';
    return 'none';
  }

  var LABEL_APP = new C.Cartesian2(0, -22), LABEL_APP6 = new C.Cartesian2(0, -32);
  var symbols = {};
  function symbol(look) {
    if (symbols[look]) return symbols[look];
    // Drawn at the size it is shown at: no width or height to set per track.
    var cv = document.createElement('canvas');
    cv.width = 20; cv.height = 20;
    var g = cv.getContext('2d');
    g.scale(20 / 24, 20 / 24);
    g.fillStyle = COLOURS[look] || COLOURS.none;
    g.strokeStyle = '#000';
    g.lineWidth = 1.5;
    g.beginPath();
    g.moveTo(12, 1); g.lineTo(21, 22); g.lineTo(12, 17); g.lineTo(3, 22); g.closePath();
    g.fill(); g.stroke();
    symbols[look] = cv.toDataURL();
    return symbols[look];
  }

  function altitudeText(r) {
    if (r.irtifa_etiketi !== undefined && r.irtifa_etiketi !== null && r.irtifa_etiketi !== '') return Z.text(r.irtifa_etiketi);
    var fl = finite(r.flight_level);
    if (fl !== null) return 'FL' + String(Math.round(fl)).padStart(3, '0');
    var m = finite(r.alt_m);
    return m !== null ? Math.round(m) + ' m' : '';
  }

  function labelText(r, id) {
    var name = Z.shown(Z.text(r.callsign || '').trim() || id);
    var alt = altitudeText(r);
    return alt ? name + '\n' + alt : name;
  }

  // Colour of the live detection mark by its SNR (dB).
  function detColour(det) {
    var snr = det ? finite(det.snr) : null;
    if (snr === null) return C.Color.GRAY;
    if (snr >= 13) return C.Color.LIME;
    if (snr >= 0) return C.Color.ORANGE;
    return C.Color.RED;
  }

  function apply(e) {
    e.show = !st.filter || st.filter.has(e.zefId);
  }

  // Only what changed is written: each property set costs the scene a re-evaluation.
  // What the identity decides: the symbol's colour and the label's letter.
  var put = Z.setGraphic;

  // The code the track's APP-6D symbol is drawn in: the assigned one, else
  // its Mode 5 reply (friend, unknown), else pending.
  function app6Code(r, assigned) {
    if (assigned) return assigned.kod;
    var m = Z.text(r.mod5);
    if (m === '1' || m === 'true') return '03';
    if (m === '0') return '01';
    return '00';
  }
  // In APP-6D mode the symbol carries the direction of movement itself; the
  // application's arrow is turned by the heading instead.
  function image(r, assigned, look) {
    var heading = finite(r.heading);
    if (Z.app6 && ZEF.APP6) {
      var img = ZEF.APP6.simge('asterix', ZEF.APP6.gorunumKod(app6Code(r, assigned)), null, ZEF.APP6.yonKovasi(heading));
      if (img) return { img: img, rot: 0, size: undefined };
    }
    return { img: symbol(look), rot: heading === null ? 0 : -C.Math.toRadians(heading), size: 20 };
  }
  function paint(e, assigned) {
    var r = e.zefRecord || {};
    var look = identity(r, assigned);
    var shown = image(r, assigned, look);
    if (e.zefImg !== shown.img) {
      put(e.billboard, 'image', shown.img);
      put(e.billboard, 'pixelOffset', ZEF.APP6 ? ZEF.APP6.kayma(shown.img) : C.Cartesian2.ZERO);
      e.zefImg = shown.img;
    }
    if (e.zefRot !== shown.rot) { put(e.billboard, 'rotation', shown.rot); e.zefRot = shown.rot; }
    if (e.zefSize !== shown.size) {
      put(e.label, 'pixelOffset', shown.size ? LABEL_APP : LABEL_APP6);
      e.zefSize = shown.size;
    }
    if (e.zefLook !== look) {
      e.label.fillColor = Z.staleColour(e, C.Color.fromCssColorString(COLOURS[look]));
      e.zefLook = look;
    }
    var text = labelText(r, e.zefId);
    if (ZEF.APP6) text = ZEF.APP6.harfli(text, assigned);
    if (e.zefLabel !== text) { e.label.text = text; e.zefLabel = text; }
  }

  function place(e, r, id, pos, key) {
    if (key === undefined || e.zefPos !== key) { e.position = pos; e.zefPos = key; }
    e.zefRecord = r;
    paint(e, ZEF.APP6 ? ZEF.APP6.gorunum('asterix:' + id) : null);
    var analysed = r.is_analyzed === true;
    var det = r.live_det && typeof r.live_det === 'object' ? r.live_det : null;
    var mark = analysed && det ? detColour(det) : null;
    if (e.zefRing !== analysed) { e.ellipse.show = analysed; e.zefRing = analysed; }
    // The ring stands at the track's own height, not on the ellipsoid under the terrain.
    var ringAlt = analysed ? finite(r.alt_m) || 0 : e.zefRingAlt;
    if (e.zefRingAlt !== ringAlt) { e.ellipse.height = ringAlt; e.zefRingAlt = ringAlt; }
    if (!mark !== !e.zefMark || (mark && !mark.equals(e.zefMark))) {
      e.point.show = !!mark;
      if (mark) e.point.color = mark;
      e.zefMark = mark;
    }
    e.zefRecord = r;
  }

  var st = { ds: ds, filter: null };

  // A track is stale when the receiver says it has gone silent (stale_s, the
  // seconds since it was last heard), or when no list has come for a few periods.
  function silentFor(r) { return r ? finite(r.stale_s) : null; }
  // Seconds since the track was last heard, now: counted on from its last list.
  function silence(e) { return e.zefSilentSince ? (Date.now() - e.zefSilentSince) / 1000 : st.clock.silentSeconds(); }
  function restyle(e) {
    var changed = Z.staleLook(e, st.clock.stale || silentFor(e.zefRecord) !== null);
    if (changed && openCard === e.zefId && Z.cardShows(e)) refreshCard(openCard);
  }
  st.clock = Z.liveClock(function () {
    ds.entities.values.forEach(restyle);
    Z.redraw();
  });

  st.update = function (list) {
    var seen = Object.create(null);
    var added = false;
    var arr = Array.isArray(list) ? list : [];
    st.clock.heard();
    ds.entities.suspendEvents();
    try {
      arr.forEach(function (r, i) {
        if (!r || typeof r !== 'object' || Array.isArray(r)) return;
        var lat = finite(r.lat), lon = finite(r.lon);
        if (lat === null || lon === null) return;
        var id = r.id === undefined || r.id === null ? String(i) : Z.text(r.id);
        var alt = finite(r.alt_m);
        if (alt === null) alt = 0;
        var key = lat + ',' + lon + ',' + alt;
        seen[id] = true;
        var e = ds.entities.getById(PREFIX + id);
        var pos = e && e.zefPos === key ? null : C.Cartesian3.fromDegrees(lon, lat, alt);
        if (!e) {
          e = ds.entities.add({
            id: PREFIX + id,
            position: pos,
            billboard: { image: symbol('none'), alignedAxis: C.Cartesian3.UNIT_Z },
            label: { text: '', font: '11px sans-serif', pixelOffset: new C.Cartesian2(0, -22),
              showBackground: true, backgroundColor: C.Color.BLACK.withAlpha(0.5) },
            ellipse: { semiMajorAxis: 1500, semiMinorAxis: 1500, fill: false, outline: true,
              outlineColor: C.Color.CYAN, outlineWidth: 2, height: 0, show: false },
            point: { pixelSize: 9, color: C.Color.GRAY, outlineColor: C.Color.WHITE, outlineWidth: 1,
              pixelOffset: new C.Cartesian2(12, 12), show: false }
          });
          e.zefKind = 'asterix';
          e.zefSize = 20;
          e.zefId = id;
          if (ZEF.APP6) ZEF.APP6.kaydet(e, 'asterix:' + id, paint);
          added = true;
        }
        place(e, r, id, pos, key);
        e.zefSilentSince = Date.now() - (silentFor(r) || 0) * 1000;
        Z.staleLook(e, silentFor(r) !== null);
        if (e.show !== (!st.filter || st.filter.has(id))) apply(e);
      });
      var after = null;
      ds.entities.values.slice().forEach(function (e) {
        if (seen[e.zefId]) return;
        // The open card's aircraft flying on under a new track: the card goes with it.
        if (e.zefId === openCard && Z.cardShows(e)) after = successor(e, seen);
        // Else its open card says so rather than freeze at its last silence.
        if (after === null || e.zefId !== openCard) Z.cardLost(e, e.zefSilentSince);
        ds.entities.remove(e);
      });
    } finally {
      ds.entities.resumeEvents();
    }
    Z.redraw();
    // A new symbol's image loads after this frame; draw once more when it is there.
    if (added) setTimeout(Z.redraw, 300);
    if (after !== null) {
      if (chosenRcs[openCard] !== undefined && chosenRcs[after] === undefined) chosenRcs[after] = chosenRcs[openCard];
      refreshCard(after);
    } else if (openCard && seen[openCard] && cardOpen()) refreshCard(openCard);
    return ds.entities.values.length;
  };
  st.apply = function () { ds.entities.values.forEach(apply); Z.redraw(); };
  // Every track painted again in its identity (a symbology switch).
  st.repaint = function () {
    // One change event for the whole layer, not one per track.
    ds.entities.suspendEvents();
    try {
      ds.entities.values.forEach(function (e) { paint(e, ZEF.APP6 ? ZEF.APP6.gorunum('asterix:' + e.zefId) : null); });
    } finally {
      ds.entities.resumeEvents();
    }
    Z.redraw();
    return ds.entities.values.length;
  };
  var restyleScene = Z.restyle;
  Z.restyle = function () {
    if (restyleScene) restyleScene();
    st.repaint();
  };
  Z.redrawLabels = Z.restyle;
  st.setFilter = function (ids) {
    st.filter = ids ? new Set(ids.map(Z.text)) : null;
    st.apply();
    return st.filter ? st.filter.size : -1;
  };
  st.flyTo = function (id, extra) { return Z.flyOnto(ds, PREFIX + Z.text(id), extra); };
  Z.asterix = st;

  Z.api.updateAsterixTargets = function (list) {
    if (typeof list === 'string') { try { list = JSON.parse(list); } catch (e) { return -1; } }
    list = Z.drawable.tracks('asterix', list, 'alt_m');
    var n = st.update(list);
    // The zone alerts test every update against their zones.
    if (ZEF.BolgeUyari) ZEF.BolgeUyari.izle(list);
    return n;
  };
  Z.api.clearAsterixTargets = function () {
    ds.entities.removeAll();
    if (ZEF.BolgeUyari) ZEF.BolgeUyari.izleriUnut();
    // A terrain warning is about a track: it goes with the tracks.
    if (ZEF.Msaw) ZEF.Msaw.guncelle([]);
    analysis = { id: null, det: null, on: false };
    if (openCard !== null) { openCard = null; Z.hideCard(); }
    Z.redraw();
    Z.collectSoon();
    return 0;
  };

  // ---- live analysis and the info card ----

  var analysis = { id: null, det: null, on: false };
  var chosenRcs = Object.create(null);
  var openCard = null;
  // The track's card is still on screen: one the user closed is not opened again by a refresh.
  function cardOpen() {
    var e = openCard === null ? null : ds.entities.getById(PREFIX + openCard);
    return !!e && Z.cardShows(e);
  }

  // The profiles as [{key, name}] (a bare text is a key shown as it is): the
  // picker shows the names and sends the key.
  ZEF.rcsModelleriAyarla = function (list) {
    var profiles = [];
    (Array.isArray(list) ? list : []).forEach(function (p) {
      var named = !!p && typeof p === 'object';
      var key = Z.text(named ? p.key : p);
      var name = named ? Z.text(p.name).trim() : '';
      if (key !== '') profiles.push({ key: key, name: name || key });
    });
    Z.rcsProfiles = profiles;
    Z.rcsModels = profiles.map(function (p) { return p.key; });
    if (cardOpen()) refreshCard(openCard);
    return Z.rcsModels.length;
  };

  // `note`: what a run that gave no detection said (none found, not run, failed).
  ZEF.asterixAnalizSonucu = function (id, det, on, note) {
    analysis = { id: Z.text(id), det: det && typeof det === 'object' ? det : null, on: !!on,
                 note: note === undefined || note === null ? '' : Z.text(note) };
    var e = ds.entities.getById(PREFIX + analysis.id);
    if (e && e.zefRecord) {
      var r = Object.assign({}, e.zefRecord, { is_analyzed: analysis.on });
      if (analysis.det) r.live_det = analysis.det; else delete r.live_det;
      place(e, r, analysis.id, e.position.getValue(viewer.clock.currentTime));
    }
    if (openCard === analysis.id && cardOpen()) refreshCard(openCard);
    Z.redraw();
    return true;
  };
  ZEF.asterixAnaliz = function () { return analysis; };

  // What the card of track `id` says: its title, rows and the toggle's label.
  function cardContent(e, id) {
    var r = e.zefRecord || {};
    var rows = [];
    ['callsign', 'id', 'track_no', 'mod3a', 'icao_addr', 'target_type', 'sensor_type', 'sac_sic', 'lat', 'lon',
      'alt_m', 'flight_level', 'irtifa_etiketi', 'speed_kmh', 'heading', 'mod5'].forEach(function (k) {
      if (r[k] !== undefined && r[k] !== null && r[k] !== '') rows.push([k, r[k]]);
    });
    if (e.zefStale) rows.push(Z.staleRow(silence(e)));
    var active = analysis.on && analysis.id === id;
    if (active) rows.push(Z.liveAnalysisRow(analysis.det, analysis.note));
    // An analysis the window ended on its own says why (its aircraft was lost).
    else if (analysis.id === id && analysis.note) rows.push(['Live analysis', analysis.note]);
    return { title: Z.text(r.callsign || '').trim() || id, rows: rows,
             label: active ? 'Stop live analysis' : 'Start live analysis' };
  }

  // The picker's options: the profiles by name, each sending its key.
  function fillPicker(sel, id) {
    var profiles = Z.rcsProfiles || [];
    var held = JSON.stringify(profiles);
    if (sel.zefHeld === held) return;
    // A list the user has open is left alone; the next update after it closes brings the change.
    if (sel.zefHeld !== undefined && document.activeElement === sel) return;
    var keep = sel.zefHeld === undefined ? chosenRcs[id] : sel.value;
    while (sel.firstChild) sel.removeChild(sel.firstChild);
    var blank = document.createElement('option');
    blank.value = ''; blank.textContent = 'RCS profile…';
    sel.appendChild(blank);
    profiles.forEach(function (p) {
      var o = document.createElement('option');
      o.value = p.key; o.textContent = Z.shown(p.name);
      sel.appendChild(o);
    });
    sel.value = keep && (Z.rcsModels || []).indexOf(keep) >= 0 ? keep : '';
    sel.zefHeld = held;
  }

  // The card is built once when it opens; each update after that writes its values in place.
  function showCard(id) {
    var e = ds.entities.getById(PREFIX + id);
    if (!e) return false;
    var c = cardContent(e, id);
    // The actions act on the card's track as it is then: it may have been followed to a new one.
    Z.showCard(c.title, c.rows, PREFIX + id, [{ label: c.label, run: function () {
      var sel = document.getElementById('zefAsterixRcs');
      var rcs = sel ? sel.value : '';
      chosenRcs[openCard] = rcs;
      Z.call('toggleAsterixLiveAnalysis', openCard, rcs);
    } }]);
    var bar = document.getElementById('zefInfoActions');
    bar.firstChild.id = 'zefAsterixToggle';
    var sel = document.createElement('select');
    sel.id = 'zefAsterixRcs';
    fillPicker(sel, id);
    sel.addEventListener('change', function () { chosenRcs[openCard] = sel.value; });
    bar.insertBefore(sel, bar.firstChild);
    Z.countSilence(PREFIX + id, function () { return silence(e); });
    openCard = id;
    return true;
  }
  function refreshCard(id) {
    var e = ds.entities.getById(PREFIX + id);
    var sel = document.getElementById('zefAsterixRcs'), btn = document.getElementById('zefAsterixToggle');
    if (!e || !sel || !btn) return showCard(id);
    var c = cardContent(e, id);
    Z.refreshCard(c.title, c.rows, PREFIX + id);
    if (btn.textContent !== c.label) btn.textContent = c.label;
    fillPicker(sel, id);
    Z.countSilence(PREFIX + id, function () { return silence(e); });
    openCard = id;
    return true;
  }
  // The track that carries on the vanished track `e`'s aircraft, among those seen now.
  function successor(e, seen) {
    var now = [];
    ds.entities.values.forEach(function (o) { if (seen[o.zefId] && o !== e) now.push({ id: o.zefId, r: o.zefRecord }); });
    return Z.trackAfter(e.zefRecord, e.zefId, silence(e), now);
  }
  ZEF.asterixKartiGoster = function (id) { return showCard(Z.text(id)); };

  // A click on a track opens its own card instead of the general one; any other
  // click on the map leaves the track's card behind.
  Z.onGesture('click', 'asterix track', Z.PRIORITY.TRACK, function (ctx) {
    var e = ctx.entity();
    if (!e || e.zefKind !== 'asterix') { openCard = null; return false; }
    if (!showCard(e.zefId)) return false;
    Z.select(e);
    return true;
  });
});
