<?xml version="1.0" encoding="UTF-8"?>
<!-- Offers for an automobile sales portal: the chosen cars that are for sale (in stock or on
     order), with their description, equipment and list price. Sold, reserved and catalogue
     cars are left out. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="xml" encoding="UTF-8" indent="yes"/>

  <xsl:template match="/exp">
    <offers db_uid="{@db_uid}">
      <xsl:apply-templates select="car[place_id = '0' or place_id = '2']"/>
    </offers>
  </xsl:template>

  <xsl:template match="car">
    <offer id="{@id}">
      <state>
        <xsl:choose>
          <xsl:when test="place_id = '2'">в пути</xsl:when>
          <xsl:otherwise>в наличии</xsl:otherwise>
        </xsl:choose>
      </state>
      <!-- Mileage comes in the workstation's number format: a decimal comma is read as a point. -->
      <used><xsl:value-of select="number(is_used = '1' or number(translate(mileage, ',', '.')) &gt; 0)"/></used>
      <mark><xsl:value-of select="marka"/></mark>
      <model><xsl:value-of select="model"/></model>
      <modification><xsl:value-of select="make_ver"/></modification>
      <year><xsl:value-of select="prod_year"/></year>
      <vin><xsl:value-of select="vin"/></vin>
      <body_type><xsl:value-of select="body_type"/></body_type>
      <color><xsl:value-of select="color"/></color>
      <engine>
        <volume><xsl:value-of select="engine_vol"/></volume>
        <power><xsl:value-of select="engine_power"/></power>
        <type><xsl:value-of select="engine_type"/></type>
      </engine>
      <transmission><xsl:value-of select="transm_type"/></transmission>
      <drive><xsl:value-of select="drive"/></drive>
      <mileage><xsl:value-of select="mileage"/></mileage>
      <price>
        <xsl:attribute name="currency">
          <xsl:call-template name="currency-code"><xsl:with-param name="abbr" select="out_price_curr/abbr"/></xsl:call-template>
        </xsl:attribute>
        <xsl:value-of select="out_price"/>
      </price>
      <xsl:if test="complect/complect_item[is_present = '1']">
        <equipment>
          <xsl:for-each select="complect/complect_item[is_present = '1']">
            <item><xsl:value-of select="name"/></item>
          </xsl:for-each>
        </equipment>
      </xsl:if>
      <xsl:if test="pl_complectauto != ''">
        <description><xsl:value-of select="pl_complectauto"/></description>
      </xsl:if>
      <location><xsl:value-of select="storage/name"/></location>
      <xsl:if test="external_link != ''">
        <link><xsl:value-of select="external_link"/></link>
      </xsl:if>
    </offer>
  </xsl:template>

  <!-- The currency's code in force: the directory keeps the rouble under its code of before
       1998, RUR, for the same rouble that the world now knows as RUB. -->
  <xsl:template name="currency-code">
    <xsl:param name="abbr"/>
    <xsl:choose>
      <xsl:when test="$abbr = 'RUR'">RUB</xsl:when>
      <xsl:otherwise><xsl:value-of select="$abbr"/></xsl:otherwise>
    </xsl:choose>
  </xsl:template>
</xsl:stylesheet>
