<?xml version="1.0" encoding="UTF-8"?>
<!-- Everything known about the chosen cars as one HTML page: a card per car with its data,
     its counterparties with their payments, and its additional equipment. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="html" encoding="windows-1251" indent="yes"/>

  <xsl:template match="/exp">
    <html>
      <head>
        <meta http-equiv="Content-Type" content="text/html; charset=windows-1251"/>
        <title>Полная информация об автомобилях</title>
        <style type="text/css">
          body { font-family: Arial, sans-serif; font-size: 10pt; }
          h1 { font-size: 14pt; }
          h2 { font-size: 12pt; margin-top: 18pt; border-bottom: 1px solid #808080; }
          h3 { font-size: 10pt; margin-bottom: 2pt; }
          table { border-collapse: collapse; margin-bottom: 6pt; }
          td, th { border: 1px solid #b0b0b0; padding: 2px 6px; vertical-align: top; }
          th { background: #e8e8e8; text-align: left; font-weight: normal; width: 200px; }
          td.num { text-align: right; }
        </style>
      </head>
      <body>
        <h1>Полная информация об автомобилях</h1>
        <p>Автомобилей: <xsl:value-of select="count(car)"/></p>
        <xsl:apply-templates select="car"/>
      </body>
    </html>
  </xsl:template>

  <xsl:template match="car">
    <h2>
      <xsl:value-of select="marka_model"/>
      <xsl:if test="vin != ''">, VIN <xsl:value-of select="vin"/></xsl:if>
      <xsl:text> (код </xsl:text><xsl:value-of select="@id"/><xsl:text>)</xsl:text>
    </h2>
    <table>
      <xsl:call-template name="row"><xsl:with-param name="caption">Место</xsl:with-param>
        <xsl:with-param name="value">
          <xsl:choose>
            <xsl:when test="place_id = '0'">Склад</xsl:when>
            <xsl:when test="place_id = '1'">Продан</xsl:when>
            <xsl:when test="place_id = '2'">Заказ</xsl:when>
            <xsl:when test="place_id = '3'">Резерв</xsl:when>
            <xsl:when test="place_id = '4'">Каталог</xsl:when>
          </xsl:choose>
        </xsl:with-param></xsl:call-template>
      <xsl:call-template name="row"><xsl:with-param name="caption">Вид товара</xsl:with-param><xsl:with-param name="value" select="item_type"/></xsl:call-template>
      <xsl:call-template name="row"><xsl:with-param name="caption">Марка</xsl:with-param><xsl:with-param name="value" select="marka"/></xsl:call-template>
      <xsl:call-template name="row"><xsl:with-param name="caption">Модель</xsl:with-param><xsl:with-param name="value" select="model"/></xsl:call-template>
      <xsl:call-template name="row"><xsl:with-param name="caption">Модификация</xsl:with-param><xsl:with-param name="value" select="make_ver"/></xsl:call-template>
      <xsl:call-template name="row"><xsl:with-param name="caption">Год выпуска</xsl:with-param><xsl:with-param name="value" select="prod_year"/></xsl:call-template>
      <xsl:call-template name="row"><xsl:with-param name="caption">Тип кузова</xsl:with-param><xsl:with-param name="value" select="body_type"/></xsl:call-template>
      <xsl:call-template name="row"><xsl:with-param name="caption">Цвет</xsl:with-param><xsl:with-param name="value" select="normalize-space(concat(color, ' ', color_code))"/></xsl:call-template>
      <xsl:call-template name="row"><xsl:with-param name="caption">Кузов №</xsl:with-param><xsl:with-param name="value" select="body_n"/></xsl:call-template>
      <xsl:call-template name="row"><xsl:with-param name="caption">Шасси (рама) №</xsl:with-param><xsl:with-param name="value" select="normalize-space(concat(chassis_n, ' ', frame_n))"/></xsl:call-template>
      <xsl:call-template name="row"><xsl:with-param name="caption">Двигатель</xsl:with-param><xsl:with-param name="value" select="normalize-space(concat(engine_model, ' ', engine_vol, ' ', engine_type))"/></xsl:call-template>
      <xsl:call-template name="row"><xsl:with-param name="caption">Двигатель №</xsl:with-param><xsl:with-param name="value" select="engine_n"/></xsl:call-template>
      <xsl:call-template name="row"><xsl:with-param name="caption">Мощность</xsl:with-param><xsl:with-param name="value" select="engine_power"/></xsl:call-template>
      <xsl:call-template name="row"><xsl:with-param name="caption">Трансмиссия</xsl:with-param><xsl:with-param name="value" select="normalize-space(concat(transm_type, ' ', drive))"/></xsl:call-template>
      <xsl:call-template name="row"><xsl:with-param name="caption">Пробег</xsl:with-param><xsl:with-param name="value" select="mileage"/></xsl:call-template>
      <xsl:call-template name="row"><xsl:with-param name="caption">Экологический класс</xsl:with-param><xsl:with-param name="value" select="eco_class"/></xsl:call-template>
      <xsl:call-template name="row"><xsl:with-param name="caption">ПТС</xsl:with-param><xsl:with-param name="value" select="normalize-space(concat(pts, ' ', pts_giv_date, ' ', pts_giv_org))"/></xsl:call-template>
      <xsl:call-template name="row"><xsl:with-param name="caption">ГТД</xsl:with-param><xsl:with-param name="value" select="gtd"/></xsl:call-template>
      <xsl:call-template name="row"><xsl:with-param name="caption">Склад</xsl:with-param><xsl:with-param name="value" select="storage/name"/></xsl:call-template>
      <xsl:call-template name="row"><xsl:with-param name="caption">Дата прихода</xsl:with-param><xsl:with-param name="value" select="in_date"/></xsl:call-template>
      <xsl:call-template name="row"><xsl:with-param name="caption">Дата продажи</xsl:with-param><xsl:with-param name="value" select="sale_date"/></xsl:call-template>
      <xsl:call-template name="row"><xsl:with-param name="caption">Ответственный</xsl:with-param><xsl:with-param name="value" select="worker/name"/></xsl:call-template>
      <xsl:call-template name="row"><xsl:with-param name="caption">Источник рекламы</xsl:with-param><xsl:with-param name="value" select="advert/name"/></xsl:call-template>
      <xsl:call-template name="price"><xsl:with-param name="caption">Цена закупки</xsl:with-param><xsl:with-param name="amount" select="in_price"/><xsl:with-param name="curr" select="in_price_curr"/></xsl:call-template>
      <xsl:call-template name="price"><xsl:with-param name="caption">Отпускная цена</xsl:with-param><xsl:with-param name="amount" select="out_price"/><xsl:with-param name="curr" select="out_price_curr"/></xsl:call-template>
      <xsl:call-template name="price"><xsl:with-param name="caption">Цена продажи</xsl:with-param><xsl:with-param name="amount" select="sale_price"/><xsl:with-param name="curr" select="sale_price_curr"/></xsl:call-template>
      <xsl:call-template name="row"><xsl:with-param name="caption">Комплектация</xsl:with-param><xsl:with-param name="value" select="pl_complectauto"/></xsl:call-template>
      <xsl:call-template name="row"><xsl:with-param name="caption">Примечание</xsl:with-param><xsl:with-param name="value" select="comment"/></xsl:call-template>
    </table>
    <!-- A car on commission came from its committent, whom its supplier also names; any other
         car came from its supplier and has no committent, whatever the record still holds. -->
    <xsl:choose>
      <xsl:when test="is_used = '1' and committent">
        <xsl:apply-templates select="committent"><xsl:with-param name="role">Комитент</xsl:with-param></xsl:apply-templates>
      </xsl:when>
      <xsl:when test="is_used = '1'">
        <xsl:apply-templates select="supplier"><xsl:with-param name="role">Комитент</xsl:with-param></xsl:apply-templates>
      </xsl:when>
      <xsl:otherwise>
        <xsl:apply-templates select="supplier"><xsl:with-param name="role">Поставщик</xsl:with-param></xsl:apply-templates>
      </xsl:otherwise>
    </xsl:choose>
    <xsl:apply-templates select="seller"><xsl:with-param name="role">Продавец</xsl:with-param></xsl:apply-templates>
    <xsl:apply-templates select="buyer"><xsl:with-param name="role">Покупатель</xsl:with-param></xsl:apply-templates>
    <xsl:apply-templates select="complect"/>
  </xsl:template>

  <xsl:template match="supplier | committent | seller | buyer">
    <xsl:param name="role"/>
    <h3><xsl:value-of select="$role"/></h3>
    <table>
      <xsl:call-template name="row"><xsl:with-param name="caption">Наименование</xsl:with-param><xsl:with-param name="value" select="name"/></xsl:call-template>
      <xsl:call-template name="row"><xsl:with-param name="caption">Адрес</xsl:with-param><xsl:with-param name="value" select="full_addr"/></xsl:call-template>
      <xsl:call-template name="row"><xsl:with-param name="caption">Телефон</xsl:with-param><xsl:with-param name="value" select="phone"/></xsl:call-template>
      <xsl:call-template name="row"><xsl:with-param name="caption">E-Mail</xsl:with-param><xsl:with-param name="value" select="email"/></xsl:call-template>
      <xsl:call-template name="row"><xsl:with-param name="caption">Паспорт</xsl:with-param><xsl:with-param name="value" select="passport"/></xsl:call-template>
      <xsl:call-template name="row"><xsl:with-param name="caption">Реквизиты</xsl:with-param><xsl:with-param name="value" select="details"/></xsl:call-template>
      <xsl:call-template name="row"><xsl:with-param name="caption">Дисконтная карта</xsl:with-param><xsl:with-param name="value" select="normalize-space(concat(disc/name, ' ', disc_card_no))"/></xsl:call-template>
      <xsl:call-template name="row"><xsl:with-param name="caption">Доверенное лицо</xsl:with-param><xsl:with-param name="value" select="(b_proxy | c_proxy)/name"/></xsl:call-template>
      <xsl:for-each select="payments">
        <xsl:call-template name="row"><xsl:with-param name="caption">Платеж</xsl:with-param>
          <xsl:with-param name="value" select="normalize-space(concat(payment_date, ' ', summ, ' ', comment))"/></xsl:call-template>
      </xsl:for-each>
    </table>
  </xsl:template>

  <xsl:template match="complect">
    <h3>Дополнительное оборудование</h3>
    <table>
      <tr><th>Наименование</th><th>Кол-во</th><th>Цена</th><th>Установлено</th></tr>
      <xsl:for-each select="complect_item">
        <tr>
          <td><xsl:value-of select="name"/></td>
          <td class="num"><xsl:value-of select="parts_count"/></td>
          <td class="num"><xsl:value-of select="price"/></td>
          <td><xsl:if test="is_present = '1'">да</xsl:if></td>
        </tr>
      </xsl:for-each>
    </table>
  </xsl:template>

  <!-- A line of the card; an empty value leaves the line out. -->
  <xsl:template name="row">
    <xsl:param name="caption"/>
    <xsl:param name="value"/>
    <xsl:if test="normalize-space($value) != ''">
      <tr><th><xsl:value-of select="$caption"/></th><td><xsl:value-of select="$value"/></td></tr>
    </xsl:if>
  </xsl:template>

  <xsl:template name="price">
    <xsl:param name="caption"/>
    <xsl:param name="amount"/>
    <xsl:param name="curr"/>
    <xsl:call-template name="row">
      <xsl:with-param name="caption" select="$caption"/>
      <xsl:with-param name="value" select="normalize-space(concat($amount, ' ', $curr/short1))"/>
    </xsl:call-template>
  </xsl:template>
</xsl:stylesheet>
