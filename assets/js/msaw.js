// Minimum-safe-altitude warnings: one red marker per current warning, labelled
// with its call sign and height above the terrain; a warning new in this
// evaluation also brings up a short card and one short tone. Every call gives
// the whole current list; the empty list clears everything.
window.__ZEF.withViewer(function (Z, C, viewer) {
  'use strict';
  var ZEF = window.ZEF;
  var CARD_MS = 8000;

  var markers = [];
  var card = null, cardTimer = null;
  var audio = null;

  function clearMarkers() {
    markers.forEach(function (e) { viewer.entities.remove(e); });
    markers = [];
  }

  function hideCard() {
    if (cardTimer) { clearTimeout(cardTimer); cardTimer = null; }
    if (card && card.parentNode) card.parentNode.removeChild(card);
    card = null;
  }

  function name(a) {
    var c = a.callsign == null ? '' : String(a.callsign);
    return c || String(a.id == null ? '?' : a.id);
  }

  function whole(v) {
    var n = Z.num(v, NaN);
    return isFinite(n) ? String(Math.round(n)) : '?';
  }

  // One short beep of the Web Audio API; a page without sound stays silent.
  function tone() {
    try {
      var Ctx = window.AudioContext || window.webkitAudioContext;
      if (!Ctx) return;
      audio = audio || new Ctx();
      var osc = audio.createOscillator(), gain = audio.createGain();
      osc.type = 'square';
      osc.frequency.value = 880;
      gain.gain.value = 0.08;
      osc.connect(gain);
      gain.connect(audio.destination);
      var t = audio.currentTime;
      osc.start(t);
      osc.stop(t + 0.25);
      ZEF.Msaw.tones++;
    } catch (e) {
      // No audio device: the card and the marker still tell.
    }
  }

  function line(parent, text, bold) {
    var d = document.createElement('div');
    d.textContent = Z.shown(text);
    if (bold) d.style.fontWeight = 'bold';
    parent.appendChild(d);
  }

  function showCard(fresh) {
    hideCard();
    card = document.createElement('div');
    card.id = 'msawCard';
    var s = card.style;
    s.position = 'absolute'; s.top = '12px'; s.right = '12px'; s.zIndex = '1000';
    s.background = 'rgba(120, 0, 0, 0.92)'; s.color = '#fff'; s.border = '2px solid #ff3030';
    s.borderRadius = '6px'; s.padding = '8px 12px'; s.font = '13px sans-serif'; s.minWidth = '180px';
    line(card, 'MSAW — terrain proximity', true);
    fresh.forEach(function (a) {
      var box = document.createElement('div');
      box.className = 'msawCardItem';
      box.style.marginTop = '6px';
      line(box, name(a), true);
      line(box, 'AGL: ' + whole(a.agl_ft) + ' ft');
      line(box, 'Terrain: ' + whole(a.arazi_ft) + ' ft');
      if (a.qnh_yok) line(box, 'QNH yok');
      card.appendChild(box);
    });
    (document.getElementById('cesiumContainer') || document.body).appendChild(card);
    cardTimer = setTimeout(hideCard, CARD_MS);
  }

  ZEF.Msaw = {
    tones: 0,
    markerCount: function () { return markers.length; },
    cardText: function () { return card ? card.textContent : ''; },
    guncelle: function (list) {
      clearMarkers();
      var items = Array.isArray(list) ? list : [];
      var fresh = [];
      items.forEach(function (a) {
        if (!a || typeof a !== 'object') return;
        var lat = Z.num(a.lat, NaN), lon = Z.num(a.lon, NaN);
        if (!isFinite(lat) || !isFinite(lon)) return;
        var h = Z.num(a.msl_ft, 0) * 0.3048;
        var at = Z.drawable.position('msaw', { id: a.id, name: name(a) }, lat, lon, isFinite(h) ? h : 0, 'warning');
        if (!at) return;
        markers.push(viewer.entities.add({
          id: 'msaw:' + String(a.id),
          position: at,
          point: { pixelSize: 14, color: C.Color.RED, outlineColor: C.Color.WHITE, outlineWidth: 2,
                   disableDepthTestDistance: Z.nearDepth() },
          label: {
            text: Z.shown(name(a)) + '\n' + whole(a.agl_ft) + ' ft AGL',
            font: 'bold 13px sans-serif',
            fillColor: C.Color.fromCssColorString('#ff4040'),
            outlineColor: C.Color.BLACK,
            outlineWidth: 3,
            style: C.LabelStyle.FILL_AND_OUTLINE,
            // Below the point: the track's own label sits above it.
            verticalOrigin: C.VerticalOrigin.TOP,
            pixelOffset: new C.Cartesian2(0, 12),
            showBackground: true,
            backgroundColor: C.Color.BLACK.withAlpha(0.6),
            disableDepthTestDistance: Z.nearDepth()
          }
        }));
        if (a.yeni === true) fresh.push(a);
      });
      if (!items.length) hideCard();
      if (fresh.length) { showCard(fresh); tone(); }
      Z.redraw();
    }
  };
});
